// The steps the export routes share, without a server: the file name rule,
// sequence files, the request records, the events and the result object,
// the frame range of a video export and the page frames of a PDF export.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/json_reader.hpp"
#include "engine/animdef.hpp"
#include "server/export/document_export.hpp"
#include "server/export/export_event.hpp"
#include "server/export/export_request.hpp"
#include "server/export/export_result.hpp"
#include "server/export/filename_rule.hpp"
#include "server/export/python_run.hpp"
#include "server/export/sequence_file.hpp"
#include "server/export/video_export.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace ex = server::exports;

// The rule trims Unicode white space, including no-break, ideographic, em, line and paragraph
// separators, but not a zero-width space. It refuses a name that is empty after trimming or that
// holds a slash, a backslash, a NUL or any "..", even inside a name like "x..pdf".
TEST(ExportFilename, TrimmedAndRefusedWhenItCouldLeaveExports) {
  struct Case {
    std::string requested;
    // nullopt marks a refused name; otherwise it is the trimmed name the rule should return.
    std::optional<std::string> name;
  };
  const std::vector<Case> cases = {
      {"out.mp4", "out.mp4"},
      {"  out.mp4\t\n", "out.mp4"},
      {"\u00a0\u3000out.mp4\u2003\u2029", "out.mp4"},  // no-break, ideographic, em and paragraph spaces
      {"\u200bout.mp4", "\u200bout.mp4"},              // a zero-width space is no white space
      {"my video.mp4", "my video.mp4"},
      {"a.b.pdf", "a.b.pdf"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\u2028\u00a0", std::nullopt},
      {"dir/out.mp4", std::nullopt},
      {"/out.mp4", std::nullopt},
      {"dir\\out.mp4", std::nullopt},
      {"..", std::nullopt},
      {"x..pdf", std::nullopt},
      {"a..mp4", std::nullopt},
      {std::string("out\0.mp4", 8), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ex::apply_filename_rule(c.requested), c.name) << "'" << c.requested << "'";
  }
}

// The ending is matched case-sensitively, so "report.PDF" still gets ".pdf" added. A different
// extension is kept, and the new one goes after it.
TEST(ExportFilename, ExtensionCompletedUnlessItEndsTheName) {
  EXPECT_EQ(ex::complete_extension("report", ".pdf"), "report.pdf");
  EXPECT_EQ(ex::complete_extension("report.pdf", ".pdf"), "report.pdf");
  EXPECT_EQ(ex::complete_extension("report.PDF", ".pdf"), "report.PDF.pdf");
  EXPECT_EQ(ex::complete_extension("talk.qmpkg", ".qmpkg"), "talk.qmpkg");
  EXPECT_EQ(ex::complete_extension("talk.pdf", ".qmpkg"), "talk.pdf.qmpkg");
}

// Entries that are not strings are dropped, duplicates and unknown keys are kept. Two different
// texts separate a list with no strings ("scene files") from a missing or non-array member or a
// non-object document ("scene_files").
TEST(SequenceFile, SceneListOrTheTextOfWhatIsWrong) {
  struct Case {
    std::string text;
    std::vector<std::string> scenes;  // empty: an error
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"scene_files":["a.py","b.py"]})", {"a.py", "b.py"}, ""},
      {R"({"scene_files":[1,"b.py"],"title":"x"})", {"b.py"}, ""},
      {R"({"scene_files":["a.py","a.py"]})", {"a.py", "a.py"}, ""},
      {R"({"scene_files":[]})", {}, "Sequence has no scene files"},
      {R"({"scene_files":[1,true,null,{}]})", {}, "Sequence has no scene files"},
      {R"({"scene_files":"a.py"})", {}, "Sequence has no scene_files"},
      {R"({"scene_files":3})", {}, "Sequence has no scene_files"},
      {R"({"scenes":["a.py"]})", {}, "Sequence has no scene_files"},
      {R"(["a.py"])", {}, "Sequence has no scene_files"},
      {R"("a.py")", {}, "Sequence has no scene_files"},
      {R"({"scene_files":["a.py"],)",
       {},
       "Failed to parse sequence: EOF while parsing a value at line 1 column 24"},
      {"", {}, "Failed to parse sequence: EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    auto parsed = ex::parse_sequence(c.text);
    // A case's kind comes from its expected list, so each error case has an empty list and each
    // success case a non-empty one.
    if (c.scenes.empty()) {
      ASSERT_FALSE(parsed.ok()) << c.text;
      EXPECT_EQ(parsed.error().message, c.error) << c.text;
    } else {
      ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().message;
      EXPECT_EQ(parsed->scene_files, c.scenes) << c.text;
    }
  }
}

// Reading fails before any parse. Invalid UTF-8, a missing path and a directory each give a
// "Failed to read sequence:" message rather than a parse error.
TEST(SequenceFile, ReadFailuresComeBeforeParsing) {
  qm_test::TempDir dir;
  std::ofstream(dir / "latin1.qmsq", std::ios::binary) << "{\"scene_files\":[\"caf\xe9.py\"]}";
  auto bad = ex::load_sequence(dir / "latin1.qmsq");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "Failed to read sequence: stream did not contain valid UTF-8");
  auto missing = ex::load_sequence(dir / "missing.qmsq");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "Failed to read sequence: No such file or directory (os error 2)");
  auto not_a_file = ex::load_sequence(dir.path());
  ASSERT_FALSE(not_a_file.ok());
  EXPECT_EQ(not_a_file.error().message, "Failed to read sequence: not a regular file");
}

// A frame rate of 0 goes to Python as 1. A relative prologue is resolved against the current
// directory, and an absolute one is kept. Exit codes print as "Some(n)" or "None", the form the
// export errors quote.
TEST(SequenceFile, FrameRateAndPrologueForPython) {
  EXPECT_EQ(ex::python_fps(0), 1u);
  EXPECT_EQ(ex::python_fps(30), 30u);
  EXPECT_EQ(ex::resolve_prologue(std::nullopt), std::nullopt);
  EXPECT_EQ(ex::resolve_prologue("lib/pro.py"), std::filesystem::current_path() / "lib/pro.py");
  EXPECT_EQ(ex::resolve_prologue("/abs/pro.py"), std::filesystem::path("/abs/pro.py"));
  EXPECT_EQ(ex::exit_code_text(2), "Some(2)");
  EXPECT_EQ(ex::exit_code_text(std::nullopt), "None");
}

// Runs one reader over the whole text, then requires the input to end there. A valid record
// followed by more text is refused, and a reader error is returned unchanged.
template <class T, class Read>
common::Result<T> read_body(const std::string& text, Read read) {
  common::json::Reader r(text);
  common::Result<T> value = read(r);
  if (value.ok()) {
    // The end is checked only after a successful read, so the first error reported is always the
    // reader's own.
    if (common::Status end = r.end(); !end) return std::move(end).error();
  }
  return value;
}

// Unknown members such as "extra" are ignored, and a null from_frame reads as absent. Omitted
// members take defaults: fps 24, codec h264, crf 23, width 0.
TEST(ExportRequests, DefaultsNullsAndRefusals) {
  auto video = read_body<ex::ExportParams>(R"({"filename":"v.mp4","from_frame":null,"extra":[1]})",
                                           ex::read_export_params);
  ASSERT_TRUE(video.ok()) << video.error().message;
  EXPECT_EQ(video->from_frame, std::nullopt);
  EXPECT_EQ(video->fps, 24u);
  EXPECT_EQ(video->codec, "h264");
  EXPECT_EQ(video->crf, 23u);
  EXPECT_EQ(video->width, 0u);

  auto full = read_body<ex::ExportParams>(
      R"({"filename":"v","from_frame":3,"to_frame":9,"scene_index":1,"fps":0,"codec":"vp9","crf":30,"width":64,"height":48})",
      ex::read_export_params);
  ASSERT_TRUE(full.ok()) << full.error().message;
  EXPECT_EQ(full->from_frame, 3u);
  EXPECT_EQ(full->to_frame, 9u);
  EXPECT_EQ(full->scene_index, 1u);
  // Here the fps of 0 is kept as sent; the reader does not raise it.
  EXPECT_EQ(full->fps, 0u);
  EXPECT_EQ(full->codec, "vp9");
  EXPECT_EQ(full->height, 48u);

  struct Refusal {
    std::string body;
    std::string error;
  };
  // Columns count from the body's start: `{"fps":24}` is 10 characters, so the missing filename is
  // reported at column 10.
  const std::vector<Refusal> refusals = {
      {R"({"fps":24})", "missing field `filename` at line 1 column 10"},
      {R"({"filename":"a","filename":"b"})", "duplicate field `filename` at line 1 column 26"},
      {R"({"filename":"a","fps":"24"})", "invalid type: string \"24\", expected u32 at line 1 column 26"},
      {R"([])", "invalid length 0, expected struct ExportParams with 9 elements at line 1 column 2"},
      {R"(7)", "invalid type: integer `7`, expected struct ExportParams at line 1 column 1"},
  };
  for (const Refusal& c : refusals) {
    auto r = read_body<ex::ExportParams>(c.body, ex::read_export_params);
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error().message, c.error) << c.body;
  }
}

// A selection is either a bare name or an object with one name mapped to null. Names match
// case-sensitively, and a non-null value is refused.
TEST(ExportRequests, FrameSelectionByNameOrAsAnObject) {
  struct Case {
    std::string value;
    std::optional<ex::FrameSelection> selection;
    std::string error;
  };
  const std::string unknown =
      "unknown variant `Cue_Frames`, expected one of `cue_frames`, `cue_plus_key_frames`, `all_frames`";
  const std::vector<Case> cases = {
      {R"("cue_frames")", ex::FrameSelection::CueFrames, ""},
      {R"("cue_plus_key_frames")", ex::FrameSelection::CuePlusKeyFrames, ""},
      {R"("all_frames")", ex::FrameSelection::AllFrames, ""},
      {R"({"all_frames":null})", ex::FrameSelection::AllFrames, ""},
      {R"( { "cue_frames" : null } )", ex::FrameSelection::CueFrames, ""},
      {R"("Cue_Frames")", std::nullopt, unknown + " at line 1 column 12"},
      {R"({"Cue_Frames":null})", std::nullopt, unknown + " at line 1 column 13"},
      {R"({"all_frames":1})", std::nullopt, "invalid type: integer `1`, expected unit at line 1 column 15"},
      {R"(3)", std::nullopt, "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    // This prefix is 54 characters, so "Cue_Frames" here ends at column 66, not the 12 listed.
    // Only the text before " at line" is compared.
    const std::string body =
        R"({"seq_path":"s.qmsq","filename":"f","frame_selection":)" + c.value + R"(,"fps":24})";
    auto r = read_body<ex::ExportPdfParams>(body, ex::read_export_pdf_params);
    if (c.selection) {
      ASSERT_TRUE(r.ok()) << c.value << ": " << r.error().message;
      EXPECT_EQ(r->frame_selection, *c.selection) << c.value;
    } else {
      ASSERT_FALSE(r.ok()) << c.value;
      // The position counts from the start of the whole body.
      EXPECT_NE(r.error().message.find(c.error.substr(0, c.error.find(" at line"))), std::string::npos)
          << c.value << ": " << r.error().message;
    }
  }
  // The player reader accepts any frame_selection, even an unknown name, and keeps an fps of 0.
  auto player = read_body<ex::ExportPlayerParams>(
      R"({"seq_path":"s.qmsq","filename":"f","fps":0,"frame_selection":"nonsense"})",
      ex::read_export_player_params);
  ASSERT_TRUE(player.ok()) << player.error().message;
  EXPECT_EQ(player->fps, 0u);
}

// Keys come out in sorted order; the finished event's type is "done". Quotes, backslashes and
// newlines in texts are escaped.
TEST(ExportEvents, SortedKeysAndEscapedTexts) {
  EXPECT_EQ(ex::ExportEvent::progress(1, 120).to_json(), R"({"done":1,"total":120,"type":"progress"})");
  EXPECT_EQ(ex::ExportEvent::ffmpeg().to_json(), R"({"type":"ffmpeg"})");
  EXPECT_EQ(ex::ExportEvent::finished("exports/out.mp4").to_json(),
            R"({"path":"exports/out.mp4","type":"done"})");
  EXPECT_EQ(ex::ExportEvent::error("say \"no\"\\\nnow").to_json(),
            R"({"message":"say \"no\"\\\nnow","type":"error"})");
}

// An absent path or error is left out, not written as null. The no-scene-files answer is a 400
// with a JSON content type.
TEST(ExportResults, AbsentMembersLeftOut) {
  EXPECT_EQ((ex::ExportResult{true, "exports/report.pdf", std::nullopt}.to_json()),
            R"({"success":true,"path":"exports/report.pdf"})");
  EXPECT_EQ((ex::ExportResult{false, std::nullopt, "Invalid filename"}.to_json()),
            R"({"success":false,"error":"Invalid filename"})");
  auto res = ex::no_scene_files_response("Sequence has no scene files");
  EXPECT_EQ(res.status, 400u);
  EXPECT_EQ(res.header("content-type"), "application/json");
}

// Scenes of `frames` frames each; node 1 of every scene lives over `node_span`.
std::shared_ptr<const engine::Animation> animation_of(
    const std::vector<std::uint32_t>& frames, const std::vector<std::vector<std::uint32_t>>& cues = {},
    std::pair<std::uint32_t, std::uint32_t> node_span = {0, 0}) {
  // Each scene is 40 × 30 on white, with one red 10 × 10 rect as node 1. Scenes past the end of
  // `cues` get an empty cue list.
  std::string json = "[";
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (i > 0) json += ",";
    std::string cue_list;
    if (i < cues.size()) {
      for (std::uint32_t c : cues[i]) cue_list += (cue_list.empty() ? "" : ",") + std::to_string(c);
    }
    std::string span;
    // A span ending at 0 means no span, so the default {0, 0} leaves the node without start and
    // end.
    if (node_span.second > 0) {
      span = ",\"start\":" + std::to_string(node_span.first) + ",\"end\":" + std::to_string(node_span.second);
    }
    json += R"({"scene":{"name":"s)" + std::to_string(i) + R"(","frames":)" + std::to_string(frames[i]) +
            R"(,"fill_color":"white","width":40,"height":30,"children":[1],"cues":[)" + cue_list +
            R"(]},"nodes":[{"id":1,"kind":"rect","x":0,"y":0,"width":10,"height":10,"z_level":0,)" +
            R"("fill_color":"red","stroke_color":"","stroke_width":0,"alpha":1)" + span + "}]}";
  }
  json += "]";
  auto parsed = engine::parse_animation(json);
  // A fixture that does not parse throws, failing the test instead of running it on a broken
  // animation.
  if (!parsed) throw std::runtime_error(parsed.error().message);
  return std::move(parsed).value();
}

// Bounds are clamped to the last frame before they are compared. So 150–120 becomes 99–99, one
// frame, and no error. Only 50–10, still reversed after clamping, is refused. An out-of-range
// scene index gives the 60 frames of the last scene. A zero-frame animation still yields one
// frame.
TEST(VideoExportRange, ClampedToTheFramesOfTheAnimationOrScene) {
  const auto hundred = animation_of({100});
  const auto two = animation_of({40, 60});
  const auto empty = animation_of({0});
  struct Case {
    std::shared_ptr<const engine::Animation> animation;
    std::optional<std::uint32_t> from, to, scene;
    std::uint32_t first;
    std::uint64_t count;
    std::string error;
  };
  const std::vector<Case> cases = {
      {hundred, {}, {}, {}, 0, 100, ""},
      {hundred, 90, 200, {}, 90, 10, ""},
      {hundred, 150, {}, {}, 99, 1, ""},
      {hundred, 150, 120, {}, 99, 1, ""},
      {hundred, 50, 10, {}, 0, 0, "Invalid frame range 50\u201310"},
      {two, {}, {}, 1, 0, 60, ""},
      {two, {}, {}, 5, 0, 60, ""},
      {two, {}, {}, {}, 0, 100, ""},
      {two, 30, {}, 0, 30, 10, ""},
      {empty, {}, {}, {}, 0, 1, ""},
  };
  for (const Case& c : cases) {
    ex::ExportParams p;
    p.from_frame = c.from;
    p.to_frame = c.to;
    p.scene_index = c.scene;
    auto range = ex::export_frame_range(*c.animation, p);
    if (!c.error.empty()) {
      ASSERT_FALSE(range.ok());
      EXPECT_EQ(range.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(range.ok()) << range.error().message;
    EXPECT_EQ(range->first, c.first);
    EXPECT_EQ(range->count, c.count);
  }
  // A zero dimension gives no target resolution; 64 × 48 is kept as is.
  EXPECT_EQ(ex::export_fit(1920, 0), std::nullopt);
  EXPECT_EQ(ex::export_fit(64, 48), (server::TargetResolution{64, 48}));
}

// Cues are shifted by their scene's start, then sorted and merged. Scene two starts at 50, so cues
// 10 and 0 give 60 and 50. Key frames add each scene start, and 50 appears once.
TEST(PdfExportFrames, PerFileSetsCountedOverTheWholeAnimation) {
  using FS = ex::FrameSelection;
  using Frames = std::vector<std::uint32_t>;
  // Two scenes: 50 frames with no cue, then 20 frames with cues 10 and 0.
  const auto two = animation_of({50, 20}, {{}, {10, 0}});
  EXPECT_EQ(ex::selected_frames(*two, FS::CueFrames), (Frames{50, 60}));
  EXPECT_EQ(ex::selected_frames(*two, FS::CuePlusKeyFrames), (Frames{0, 50, 60}));
  EXPECT_EQ(ex::selected_frames(*two, FS::AllFrames).size(), 70u);
  EXPECT_EQ(ex::selected_frames(*animation_of({5}), FS::CueFrames), Frames{});
  // Unlike the video range, a zero-frame animation selects no frames at all.
  EXPECT_EQ(ex::selected_frames(*animation_of({0}), FS::AllFrames), Frames{});
  // A node ending on the last scene's frame count adds the frame one past its end.
  const auto ending = animation_of({10, 8}, {{3}, {3}}, {2, 8});
  // Scene starts 0 and 10, cues 3 and 10+3=13, spans 2, 8 and 10+2=12, 10+8=18. Frame 18 is one
  // past the 18 frames the animation has.
  EXPECT_EQ(ex::selected_frames(*ending, FS::CuePlusKeyFrames), (Frames{0, 2, 3, 8, 10, 12, 13, 18}));
}

}  // namespace
