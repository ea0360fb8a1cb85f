// `render-png` end to end: frame files and counts, scene-tree files,
// letterboxing, and the messages and statuses of its failures.

#include <gtest/gtest.h>
#include <signal.h>
#include <spng.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/animdef.hpp"
#include "engine/eval.hpp"
#include "renderer_core/scene/scene_json.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/png_decode.hpp"
#include "support/render_context.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qm_test::files_in;
using qm_test::run_quillmote;
using qm_test::TempDir;
using qm_test::write_file;

// A scene of `frames` frames, 32 x 18, with a background colour and one
// rectangle that slides right over the first 8 frames.
std::string scene_json(std::uint32_t frames, const std::string& background = "#204060",
                       const std::string& width = "32", const std::string& height = "18") {
  return R"({"scene": {"frames": )" + std::to_string(frames) + R"(, "fill_color": ")" + background +
         R"(", "width": )" + width + R"(, "height": )" + height + R"(, "children": [1]},
  "nodes": [{"id": 1, "kind": "rect", "y": 4, "width": 8, "height": 8, "z_level": 0,
             "x": {"values": [{"frame": 0, "value": 0, "tr": "S"}, {"frame": 8, "value": 24, "tr": "L"}]},
             "fill_color": "white", "stroke_color": "", "stroke_width": 0, "alpha": 1}]})";
}

std::set<std::string> png_names(std::initializer_list<int> frames, const char* ext = ".png") {
  std::set<std::string> names;
  for (int f : frames) names.insert("frame" + std::to_string(f) + ext);
  return names;
}

// The log lines go to standard output too; the summary is its last line.
std::string last_line(const std::string& out) {
  std::string text = out;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.find_last_of('\n') + 1);
}

const qm_test::EnvChanges kQuiet = {{"QUILLMOTE_LOG", "warn"}};
// The setting that takes worker processes ("always") or threads ("never")
// for a run on more than one thread, whatever the run.
constexpr const char* kDrawers = "QUILLMOTE_RENDER_PROCESSES";

TEST(RenderPng, EveryFrameOfEveryScene) {
  TempDir dir;
  const std::string json = write_file(dir, "a.json", "[" + scene_json(10) + "," + scene_json(5) + "]");
  const std::string out = dir / "out/nested";
  const auto r = run_quillmote({"render-png", json, out}, {{"QUILLMOTE_LOG", "info"}, {"NO_COLOR", "1"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(last_line(r.out), "rendered 15 frame(s) to " + out);
  EXPECT_EQ(files_in(out), png_names({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_NE(r.out.find("server::render: rendering frames count=15"), std::string::npos);
  EXPECT_NE(r.out.find("server::render: wrote " + out + "/frame14.png frame=14"), std::string::npos);

  // Straight RGBA of the scene's size; the rectangle has moved by frame 8.
  auto first = qm_test::decode_png_file(out + "/frame0.png");
  auto later = qm_test::decode_png_file(out + "/frame8.png");
  ASSERT_TRUE(first && later);
  EXPECT_EQ(first->width, 32u);
  EXPECT_EQ(first->height, 18u);
  EXPECT_EQ(first->color_type, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
  EXPECT_EQ(first->pixel(2, 8), (std::vector<std::uint8_t>{255, 255, 255, 255}));
  EXPECT_EQ(first->pixel(28, 8), (std::vector<std::uint8_t>{0x20, 0x40, 0x60, 255}));
  EXPECT_EQ(later->pixel(2, 8), (std::vector<std::uint8_t>{0x20, 0x40, 0x60, 255}));
  EXPECT_EQ(later->pixel(28, 8), (std::vector<std::uint8_t>{255, 255, 255, 255}));
}

TEST(RenderPng, FrameListsKeepOrderAndDuplicatesAndMayPassTheEnd) {
  TempDir dir;
  const std::string json = write_file(dir, "a.json", scene_json(10));
  const std::string out = dir / "out";
  std::ofstream(dir / "out-placeholder");
  fs::create_directories(out);
  std::ofstream(out + "/frame1.png") << "old";
  std::ofstream(out + "/notes.txt") << "keep me";

  const auto r =
      run_quillmote({"render-png", json, out, "--frames", "3,1,3", "--frames", "250", "-t", "0"}, kQuiet);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(last_line(r.out), "rendered 4 frame(s) to " + out);
  std::set<std::string> want = png_names({1, 3, 250});
  want.insert("notes.txt");
  EXPECT_EQ(files_in(out), want);
  EXPECT_TRUE(qm_test::decode_png_file(out + "/frame1.png").has_value());  // replaced
  // Beyond the end: the last scene at the corresponding local frame.
  auto beyond = qm_test::decode_png_file(out + "/frame250.png");
  ASSERT_TRUE(beyond.has_value());
  EXPECT_EQ(beyond->pixel(28, 8), (std::vector<std::uint8_t>{255, 255, 255, 255}));
}

TEST(RenderPng, ZeroFrameAnimationMakesTheDirectoryOnly) {
  TempDir dir;
  const std::string json = write_file(dir, "a.json", scene_json(0));
  const std::string out = dir / "empty";
  const auto r = run_quillmote({"render-png", json, out}, kQuiet);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "rendered 0 frame(s) to " + out + "\n");
  EXPECT_TRUE(fs::is_directory(out));
  EXPECT_TRUE(files_in(out).empty());
}

TEST(RenderPng, SceneTreeFilesRepeatTheSceneJsonBytes) {
  TempDir dir;
  const std::string text = "[" + scene_json(4) + "," + scene_json(3, "#ff000080") + "]";
  const std::string json = write_file(dir, "a.json", text);
  const std::string out = dir / "out";
  const auto r = run_quillmote({"render-png", json, out, "--write-tree", "--frames", "2,5"}, kQuiet);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files_in(out), (std::set<std::string>{"frame2.png", "frame2.json", "frame5.png", "frame5.json"}));

  auto animation = engine::parse_animation(text);
  ASSERT_TRUE(animation.ok());
  for (std::uint32_t frame : {2u, 5u}) {
    SCOPED_TRACE(frame);
    auto scene = engine::build_scene(qm_test::render_context(), **animation, frame);
    ASSERT_TRUE(scene.ok());
    const std::string written = qm_test::read_file(out + "/frame" + std::to_string(frame) + ".json");
    EXPECT_EQ(written, renderer_core::scene_json(*scene));
    EXPECT_EQ(written.rfind("{\"width\":", 0), 0u);
  }
  // Translucent background: straight alpha in the file.
  auto translucent = qm_test::decode_png_file(out + "/frame5.png");
  ASSERT_TRUE(translucent.has_value());
  const auto px = translucent->pixel(30, 1);
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[1], 0);
  EXPECT_NEAR(px[3], 128, 1);

  const auto plain = run_quillmote({"render-png", json, dir / "plain", "--frames", "1"}, kQuiet);
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(files_in(dir / "plain"), png_names({1}));
}

// A link planted in the output directory under a frame's file name is
// replaced by the frame, never written through: the file it points to
// (outside the directory) stays as it was, a dangling one is not created,
// and no hidden file is left behind.
TEST(RenderPng, LinksUnderFrameNamesAreReplacedNotFollowed) {
  TempDir dir;
  const std::string json = write_file(dir, "a.json", scene_json(2));
  const std::string out = dir / "out";
  fs::create_directories(out);
  const std::string victim = write_file(dir, "victim.txt", "keep me");
  fs::create_symlink(victim, out + "/frame0.png");
  fs::create_symlink(dir / "created.json", out + "/frame1.json");
  const auto r = run_quillmote({"render-png", json, out, "--write-tree"}, kQuiet);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(qm_test::read_file(victim), "keep me");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "created.json")));
  EXPECT_EQ(files_in(out), (std::set<std::string>{"frame0.png", "frame0.json", "frame1.png", "frame1.json"}));
  for (const char* name : {"frame0.png", "frame1.json"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out + "/" + name)));
  }
  EXPECT_TRUE(qm_test::decode_png_file(out + "/frame0.png").has_value());
}

// A frame's pixels depend on the frame alone, never on the thread count
// or on what a thread drew before: text with fallback fonts, weights that
// move between frames, a span sized from its own text node's width, and a
// line that stays put (drawn again from what the thread kept).
TEST(RenderPng, TheSameFramesOnOneThreadAndOnEight) {
  TempDir dir;
  auto span = [](unsigned id, const std::string& text, const std::string& font, const std::string& size,
                 const std::string& weight) {
    return R"({"id": )" + std::to_string(id) + R"(, "kind": "t_span", "text": ")" + text +
           R"(", "fill_color": "black", "stroke_color": "", "stroke_width": 0, "alpha": 1, "font": ")" +
           font + R"(", "font_size": )" + size + R"(, "font_weight": )" + weight + R"(, "italic": false})";
  };
  auto text = [](unsigned id, const std::string& x, const std::string& y, const std::string& kids) {
    return R"({"id": )" + std::to_string(id) + R"(, "kind": "text", "x": )" + x + R"(, "y": )" + y +
           R"(, "z_level": 0, "fill_color": "black", "stroke_color": "", "stroke_width": 0, "alpha": 1,
              "font": "Liberation Serif", "font_size": 18, "font_weight": 400, "italic": false,
              "children": [)" +
           kids + "]}";
  };
  const std::string moving_weight =
      R"({"values": [{"frame": 0, "value": 300, "tr": "L"}, {"frame": 23, "value": 800, "tr": "L"}]})";
  const std::string moving_x =
      R"({"values": [{"frame": 0, "value": 2, "tr": "L"}, {"frame": 23, "value": 9.3, "tr": "L"}]})";
  const std::string own_width =
      R"({"fn": "+", "a": 9, "b": {"fn": "*", "a": 0.02, "b": {"fn": "default_width", "node": 1}}})";
  const std::string json = write_file(
      dir, "a.json",
      R"({"scene": {"frames": 24, "fill_color": "white", "width": 240, "height": 90, "children": [1, 5]},
  "nodes": [)" +
          text(1, moving_x, "4", "2, 3, 4") + ", " +
          span(2, "Wimbledon \u2192 \u2211 \u2713 ", "Liberation Serif", "18", moving_weight) + ", " +
          span(3, "\u03a9\u03bc\u03ad\u03b3\u03b1 \u2605 ", "DejaVu Sans", own_width, "400") + ", " +
          span(4, "still? \u2248 \u2591", "Liberation Sans", "16", moving_weight) + ", " +
          text(5, "6.37", "50.61", "6") + ", " +
          span(6, "A line that stays \u2192 put \u2713", "Liberation Sans", "15", "400") + "]}");
  // Eight threads, and eight worker processes where there are processors
  // for them (kDrawers).
  auto render = [&](const char* threads, const char* drawers = "never") {
    const std::string out = dir / (std::string("t") + threads + drawers);
    const auto r = run_quillmote({"render-png", json, out, "--threads", threads},
                                 {{"QUILLMOTE_LOG", "warn"}, {kDrawers, drawers}});
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
  };
  const std::string one = render("1");
  for (const std::string& eight : {render("8"), render("8", "always")}) {
    SCOPED_TRACE(eight);
    for (int frame = 0; frame < 24; ++frame) {
      SCOPED_TRACE(frame);
      const std::string name = "/frame" + std::to_string(frame) + ".png";
      auto a = qm_test::decode_png_file(one + name);
      auto b = qm_test::decode_png_file(eight + name);
      ASSERT_TRUE(a && b);
      EXPECT_TRUE(a->rgba == b->rgba);
    }
  }
}

// Users diff and cache renders: a frame is the same file on every run and
// with any number of threads. The frames are 5 x 1 pixels whose bytes 2-5
// come again at 10-13, each frame with other bytes there: whether the
// compressor matches them must not depend on which thread (or run) encodes
// the frame.
TEST(RenderPng, TheSameBytesOnEveryRunAndThreadCount) {
  TempDir dir;
  auto pixel = [](unsigned id, unsigned x, const std::string& colour) {
    return R"({"id": )" + std::to_string(id) + R"(, "kind": "rect", "x": )" + std::to_string(x) +
           R"(, "y": 0, "width": 1, "height": 1, "z_level": 0, "fill_color": ")" + colour +
           R"(", "stroke_color": "", "stroke_width": 0, "alpha": 1})";
  };
  constexpr int kFrames = 256;
  std::string json = "[";
  for (int k = 0; k < kFrames; ++k) {
    char green[3];
    std::snprintf(green, sizeof green, "%02x", k);
    const std::string g = green;
    json += std::string(k ? "," : "") +
            R"({"scene": {"frames": 1, "fill_color": "black", "width": 5, "height": 1,
                "children": [1, 2, 3, 4, 5]}, "nodes": [)" +
            pixel(1, 0, "#0a" + g + "10") + "," + pixel(2, 1, "#c81415") + "," +
            pixel(3, 2, "#1e" + g + "10") + "," + pixel(4, 3, "#c82829") + "," + pixel(5, 4, "#323334") +
            "]}";
  }
  const std::string animation = write_file(dir, "a.json", json + "]");
  auto render = [&](const std::string& run, const char* threads, const char* drawers = "never") {
    const std::string out = dir / run;
    const auto r = run_quillmote({"render-png", animation, out, "--threads", threads},
                                 {{"QUILLMOTE_LOG", "warn"}, {kDrawers, drawers}});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> files;
    for (int k = 0; k < kFrames; ++k)
      files.push_back(qm_test::read_file(out + "/frame" + std::to_string(k) + ".png"));
    return files;
  };
  const std::vector<std::string> first = render("a", "1");
  auto pixels = qm_test::decode_png_file(dir / "a/frame7.png");
  ASSERT_TRUE(pixels);
  EXPECT_EQ(pixels->pixel(2, 0), (std::vector<std::uint8_t>{0x1e, 7, 0x10, 255}));
  const struct {
    const char* run;
    const char* threads;
    const char* drawers;
  } runs[] = {{"b", "1", "never"},
              {"c", "3", "never"},
              {"d", "8", "never"},
              {"e", "3", "always"},
              {"f", "8", "always"}};
  for (const auto& again : runs) {
    SCOPED_TRACE(again.run);
    const std::vector<std::string> files = render(again.run, again.threads, again.drawers);
    std::vector<int> differing;
    for (int k = 0; k < kFrames; ++k) {
      if (files[k] != first[k]) differing.push_back(k);
    }
    EXPECT_EQ(differing, std::vector<int>{}) << again.threads << " thread(s)";
  }
}

TEST(RenderPng, TargetResolutionLetterboxes) {
  TempDir dir;
  const std::string json = write_file(dir, "a.json", scene_json(1));
  struct Case {
    std::string target;
    std::uint32_t w, h;
    bool border;  // black bars above and below
  };
  const Case cases[] = {{"64x64", 64, 64, true}, {"64x36", 64, 36, false}, {"16x9", 16, 9, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string out = dir / ("out" + c.target);
    const auto r = run_quillmote({"render-png", json, out, "--target-resolution", c.target}, kQuiet);
    ASSERT_EQ(r.status, 0) << r.err;
    auto png = qm_test::decode_png_file(out + "/frame0.png");
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->width, c.w);
    EXPECT_EQ(png->height, c.h);
    const auto corner = png->pixel(c.w - 1, 0);
    if (c.border) {
      EXPECT_EQ(corner, (std::vector<std::uint8_t>{0, 0, 0, 255}));
      EXPECT_EQ(png->pixel(c.w - 1, c.h / 2), (std::vector<std::uint8_t>{0x20, 0x40, 0x60, 255}));
    } else {
      EXPECT_EQ(corner, (std::vector<std::uint8_t>{0x20, 0x40, 0x60, 255}));
    }
  }
}

// The scene is rendered before it is fitted: a scene beyond the pixmap
// limit when scaled, and at its own size, names itself; a scene within it
// and a target beyond it name the target; a wide scene scaled down into a
// small target is drawn.
TEST(RenderPng, APixmapLimitNamesTheSceneBeforeTheTarget) {
  TempDir dir;
  const std::string fits = write_file(dir, "a.json", scene_json(2));
  const std::string wide = write_file(dir, "wide.json", scene_json(2, "#204060", "40000"));
  const std::string wide100 = write_file(dir, "wide100.json", scene_json(2, "#204060", "40000", "100"));
  const std::string square = write_file(dir, "square.json", scene_json(2, "#204060", "100", "100"));
  struct Case {
    std::string json;
    const char* target;
    const char* error;
  };
  const Case cases[] = {
      // A side over 32767 pixels, and 2^28 pixels exceeded with both sides allowed.
      {fits, "40000x100", "error: invalid target resolution\n"},
      {fits, "100x32768", "error: invalid target resolution\n"},
      {fits, "20000x20000", "error: invalid target resolution\n"},
      {fits, "40000x40000", "error: invalid target resolution\n"},
      {wide, "40000x18", "error: invalid scene dimensions\n"},
      // The target of the scene's own size: the scene still comes first.
      {wide100, "40000x100", "error: invalid scene dimensions\n"},
      {square, "40000x100", "error: invalid target resolution\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json + " into " + c.target);
    const std::string out = dir / ("out" + std::to_string(n++));
    const auto r = run_quillmote({"render-png", c.json, out, "--target-resolution", c.target}, kQuiet);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(files_in(out), std::set<std::string>{});
  }
  const std::string out = dir / "small";
  const auto r =
      run_quillmote({"render-png", wide, out, "--target-resolution", "400x18", "--frames", "0"}, kQuiet);
  EXPECT_EQ(r.status, 0) << r.err;
  auto frame = qm_test::decode_png_file(out + "/frame0.png");
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 400u);
  EXPECT_EQ(frame->height, 18u);
}

TEST(RenderPng, UnreadableInput) {
  TempDir dir;
  const std::string out = dir / "out";
  const std::string missing = dir / "missing.json";
  auto r = run_quillmote({"render-png", missing, out}, kQuiet);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: failed to read " + missing + ": No such file or directory (os error 2)\n");
  EXPECT_FALSE(fs::exists(out));

  const std::string binary = write_file(dir, "binary.json", "{\"scene\": \"\xff\"}");
  r = run_quillmote({"render-png", binary, out}, kQuiet);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: failed to read " + binary + ": stream did not contain valid UTF-8\n");

  const std::string bad = write_file(dir, "bad.json", "[]");
  r = run_quillmote({"render-png", bad, out}, kQuiet);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: failed to parse animation JSON: animation must contain at least one scene\n");

  const std::string broken = write_file(dir, "broken.json", "{\"scene\": ");
  r = run_quillmote({"render-png", broken, out}, kQuiet);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("error: failed to parse animation JSON: ", 0), 0u) << r.err;
  EXPECT_EQ(r.out.find("rendered"), std::string::npos);
  EXPECT_FALSE(fs::exists(out));
}

TEST(RenderPng, OutputDirectoryThatIsAFile) {
  TempDir dir;
  const std::string json = write_file(dir, "a.json", scene_json(2));
  const std::string taken = write_file(dir, "taken", "a file");
  const auto r = run_quillmote({"render-png", json, taken}, kQuiet);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: failed to create output directory " + taken + ": File exists (os error 17)\n");
}

TEST(RenderPng, FontProblemsAreWarningsOnly) {
  TempDir dir;
  const std::string json = write_file(dir, "a.json", scene_json(1));
  const std::string out = dir / "out";
  const auto r = run_quillmote({"render-png", json, out, "--font-dir", dir / "no-such-fonts", "--font-alias",
                                "sans-serif=No Such Family", "--font-alias", "not-a-generic=DejaVu Sans"},
                               {{"QUILLMOTE_LOG", "warn"}, {"NO_COLOR", "1"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("font-aliases: font not found 'No Such Family'"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("font-aliases: unknown generic family 'not-a-generic'"), std::string::npos) << r.out;
  EXPECT_EQ(last_line(r.out), "rendered 1 frame(s) to " + out);
}

TEST(RenderPng, OnlyTheLastFontAliasOfAFamilyCounts) {
  TempDir dir;
  // One line of text in the generic family serif, black on white.
  const std::string json = write_file(dir, "a.json", R"({"scene": {"frames": 1, "fill_color": "white",
    "width": 160, "height": 40, "children": [1]},
  "nodes": [{"id": 1, "kind": "text", "x": 4, "y": 4, "z_level": 0, "fill_color": "black",
             "stroke_color": "", "stroke_width": 0, "alpha": 1, "font": "serif", "font_size": 20,
             "font_weight": 400, "italic": false, "children": [2]},
            {"id": 2, "kind": "t_span", "text": "Wimbledon", "fill_color": "black", "stroke_color": "",
             "stroke_width": 0, "alpha": 1, "font": "serif", "font_size": 20, "font_weight": 400,
             "italic": false}]})");
  int run = 0;
  auto render = [&](std::vector<std::string> aliases) {
    const std::string out = dir / ("out" + std::to_string(run++));
    std::vector<std::string> args = {"render-png", json, out};
    for (const std::string& a : aliases) args.insert(args.end(), {"--font-alias", a});
    const auto r = run_quillmote(args, {{"QUILLMOTE_LOG", "warn"}, {"NO_COLOR", "1"}});
    EXPECT_EQ(r.status, 0) << r.err;
    auto png = qm_test::decode_png_file(out + "/frame0.png");
    EXPECT_TRUE(png.has_value());
    return std::pair{png ? png->rgba : std::vector<std::uint8_t>{}, r.out};
  };
  const auto [plain, plain_log] = render({});
  const auto [mono, mono_log] = render({"serif=DejaVu Sans Mono"});
  const auto [sans, sans_log] = render({"serif=DejaVu Sans"});
  ASSERT_NE(plain, mono);
  ASSERT_NE(plain, sans);

  // A later alias that names no installed font replaces the earlier one, and
  // only it is warned about: serif stays what it was.
  const auto [replaced, replaced_log] = render({"serif=DejaVu Sans Mono", "serif=NoSuchFont"});
  EXPECT_EQ(replaced, plain);
  EXPECT_NE(replaced_log.find("font-aliases: font not found 'NoSuchFont'"), std::string::npos)
      << replaced_log;
  EXPECT_EQ(std::count(replaced_log.begin(), replaced_log.end(), '\n'), 2)
      << replaced_log;  // and the summary

  // A replaced alias is not looked up, so it does not warn either.
  const auto [fixed, fixed_log] = render({"serif=NoSuchFont", "serif=DejaVu Sans"});
  EXPECT_EQ(fixed, sans);
  EXPECT_EQ(fixed_log.find("font-aliases"), std::string::npos) << fixed_log;
}

TEST(RenderPng, AFailingFrameEndsTheRunWithOneError) {
  TempDir dir;
  // From frame 5 on the scene is wider than any pixmap can be.
  const std::string width =
      R"({"values": [{"frame": 0, "value": 32, "tr": "S"}, {"frame": 5, "value": 40000, "tr": "S"}]})";
  const std::string json = write_file(dir, "a.json", scene_json(12, "#204060", width));
  const std::string out = dir / "out";
  const auto r = run_quillmote({"render-png", json, out, "--threads", "3"}, kQuiet);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: invalid scene dimensions\n");
  EXPECT_EQ(r.out.find("rendered"), std::string::npos);
  for (const std::string& name : files_in(out)) {
    const int frame = std::stoi(name.substr(5));
    EXPECT_LT(frame, 5) << name;
  }
}

// Who draws a run on more than one thread, as its trace line tells: worker
// processes for many nodes a frame, enough of them for each worker;
// threads for a few frames or a few nodes; the setting's choice where it
// makes one. Every run writes all its frames.
TEST(RenderPng, WorkerProcessesOnlyForRunsThatGainByThem) {
  TempDir dir;
  const std::string light = write_file(dir, "light.json", scene_json(100));
  // 3000 small rectangles, and with a text beside them.
  std::string rects, children;
  for (int id = 1; id <= 3000; ++id) {
    rects += R"({"id": )" + std::to_string(id) + R"(, "kind": "rect", "x": )" + std::to_string(id % 30) +
             R"(, "y": )" + std::to_string(id % 16) +
             R"(, "width": 2, "height": 2, "z_level": 0, "fill_color": "white", "stroke_color": "",
                 "stroke_width": 0, "alpha": 1}, )";
    children += std::to_string(id) + ", ";
  }
  auto dense_scene = [&](const std::string& name, const std::string& more, const std::string& more_children) {
    return write_file(dir, name,
                      R"({"scene": {"frames": 200, "fill_color": "#204060", "width": 32,
      "height": 18, "children": [)" +
                          children + more_children + R"(]}, "nodes": [)" + rects + more + "]}");
  };
  const std::string dense = dense_scene("dense.json", R"({"id": 9000, "kind": "rect", "x": 0, "y": 0,
      "width": 1, "height": 1, "z_level": 0, "fill_color": "red", "stroke_color": "", "stroke_width": 0,
      "alpha": 1})",
                                        "9000");
  const std::string texts = dense_scene("texts.json", R"({"id": 9000, "kind": "text", "x": 0, "y": 0,
      "z_level": 0, "fill_color": "black", "stroke_color": "", "stroke_width": 0, "alpha": 1,
      "font": "DejaVu Sans", "font_size": 8, "font_weight": 400, "italic": false, "children": [9001]},
      {"id": 9001, "kind": "t_span", "text": "x", "fill_color": "black", "stroke_color": "", "stroke_width": 0,
      "alpha": 1, "font": "DejaVu Sans", "font_size": 8, "font_weight": 400, "italic": false})",
                                        "9000");
  auto line = [](bool workers, int drawers, int drawn, bool text) {
    return std::string(workers ? "frames drawn in worker processes" : "frames drawn on threads") +
           " drawers=" + std::to_string(drawers) + " drawn_per_frame=" + std::to_string(drawn) +
           " text_or_pictures=" + (text ? "true" : "false");
  };
  const std::vector<std::string> two = {"-t", "2"};
  std::string first_forty = "0";
  for (int f = 1; f < 40; ++f) first_forty += "," + std::to_string(f);
  const std::vector<std::string> forty = {"-t", "2", "--frames", first_forty};
  struct Case {
    const char* name;
    std::string json;
    std::vector<std::string> args;
    const char* setting;  // nullptr: unset
    std::string line;     // after the level and target
    std::size_t files;
  };
  const Case cases[] = {
      {"light", light, two, nullptr, line(false, 2, 1, false), 100},
      {"light, always", light, two, "always", line(true, 2, 1, false), 100},
      {"dense", dense, two, nullptr, line(true, 2, 3001, false), 200},
      {"dense, never", dense, two, "never", line(false, 2, 3001, false), 200},
      {"dense, two frames", dense, {"-t", "2", "--frames", "0,199"}, nullptr, line(false, 2, 3001, false), 2},
      {"dense, one thread", dense, {"-t", "1"}, "always", line(false, 1, 3001, false), 200},
      // Text makes a worker dearer to start: what 40 frames pay for, with
      // text takes 200.
      {"dense, 40 frames", dense, forty, nullptr, line(true, 2, 3001, false), 40},
      {"dense with text, 40 frames", texts, forty, nullptr, line(false, 2, 3001, true), 40},
      {"dense with text", texts, two, nullptr, line(true, 2, 3001, true), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir / "out";
    fs::remove_all(out);
    std::vector<std::string> args = {"render-png", c.json, out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    qm_test::EnvChanges env = {{"QUILLMOTE_LOG", "warn,server::render=trace"}, {"NO_COLOR", "1"}};
    env[kDrawers] = c.setting ? std::optional<std::string>(c.setting) : std::nullopt;
    const auto r = run_quillmote(args, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" TRACE server::render: " + c.line + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(files_in(out).size(), c.files);
  }
}

// The hidden files of replacements under way (".qm-…") in `dir`.
std::vector<std::string> hidden_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".")) out.push_back(e.path().filename());
  }
  return out;
}

// A render long enough to be caught midway: 2000 frames of 640 x 360 on
// two workers (as many as the smallest machine has processors; taken
// although so light a run would be drawn on threads), or on one thread when
// asked, started with its output streams drained.
struct LongRender {
  TempDir dir;
  std::string out = dir / "out";
  qm_test::PipedChild child;
  std::vector<pid_t> workers;

  explicit LongRender(const std::string& threads = "2") {
    const std::string json = write_file(dir, "a.json", scene_json(2000, "#204060", "640", "360"));
    child = qm_test::spawn_piped(QM_EXECUTABLE, {"render-png", json, out, "--threads", threads},
                                 {{"QUILLMOTE_LOG", "warn"}, {kDrawers, "always"}});
    // Frames are being written: every worker has been forked.
    EXPECT_TRUE(qm_test::eventually([&] { return fs::exists(out + "/frame0.png"); }));
    // The workers of a render on more than one thread, seen from outside.
    workers = qm_test::children_of(child.pid);
  }
  // The command's end (the streams read to their end).
  qm_test::RunResult wait() {
    qm_test::RunResult r;
    for (int fd : {child.out_fd, child.err_fd}) {
      char buf[4096];
      std::string& sink = fd == child.out_fd ? r.out : r.err;
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) sink.append(buf, static_cast<std::size_t>(n));
      ::close(fd);
    }
    int wstatus = 0;
    ::waitpid(child.pid, &wstatus, 0);
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
    return r;
  }
};

// SIGINT or SIGTERM to the command while its workers draw: they end, no
// hidden file of a frame half-written stays, and the command ends by the
// signal, as with frames drawn on threads.
TEST(RenderPng, AnInterruptEndsTheWorkersAndLeavesNoHiddenFile) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    LongRender render;
    ASSERT_EQ(render.workers.size(), 2u);
    ASSERT_EQ(::kill(render.child.pid, sig), 0);
    const qm_test::RunResult r = render.wait();
    EXPECT_EQ(r.signal, sig) << r.err;
    EXPECT_EQ(r.err, "");
    for (pid_t w : render.workers) EXPECT_TRUE(qm_test::wait_until_ended(w)) << "worker " << w;
    EXPECT_EQ(hidden_files(render.out), std::vector<std::string>{});
    EXPECT_LT(files_in(render.out).size(), 2000u);
  }
}

// A worker that dies (here killed) ends the command as a frame thread's
// death would: by the same signal, the other workers gone with it and the
// hidden files of the frames they were writing removed.
TEST(RenderPng, AWorkerThatDiesEndsTheCommandByItsSignal) {
  LongRender render;
  ASSERT_EQ(render.workers.size(), 2u);
  ASSERT_EQ(::kill(render.workers[1], SIGKILL), 0);
  const qm_test::RunResult r = render.wait();
  EXPECT_EQ(r.signal, SIGKILL) << r.err;
  for (pid_t w : render.workers) EXPECT_TRUE(qm_test::wait_until_ended(w)) << "worker " << w;
  EXPECT_EQ(hidden_files(render.out), std::vector<std::string>{});
}

// A SIGSEGV or SIGBUS sent with kill(), not raised by a fault, ends a
// one-thread command, or a worker and with it the command, by that signal
// at once: no stack overflow is reported and the frames stop.
TEST(RenderPng, ASegvOrBusSentWithKillEndsTheRenderByThatSignal) {
  // No core file of the commands killed here (they inherit the limit).
  rlimit core{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
  const rlimit none{0, core.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &none), 0);
  for (int sig : {SIGSEGV, SIGBUS}) {
    for (bool to_a_worker : {false, true}) {
      SCOPED_TRACE(std::string(sigabbrev_np(sig)) +
                   (to_a_worker ? " to a worker" : " to a one-thread render"));
      LongRender render(to_a_worker ? "2" : "1");
      ASSERT_EQ(render.workers.size(), to_a_worker ? 2u : 0u);
      ASSERT_EQ(::kill(to_a_worker ? render.workers[0] : render.child.pid, sig), 0);
      const qm_test::RunResult r = render.wait();
      EXPECT_EQ(r.signal, sig) << r.status << " " << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_LT(files_in(render.out).size(), 2000u);
      for (pid_t w : render.workers) EXPECT_TRUE(qm_test::wait_until_ended(w)) << "worker " << w;
      if (to_a_worker) {
        EXPECT_EQ(hidden_files(render.out), std::vector<std::string>{});
      }
    }
  }
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &core), 0);
}

}  // namespace

namespace {

// A worker that is stopped (kill -STOP, or the SIGTSTP of a terminal's
// Ctrl-Z) would hold the command for ever: it is continued, and the command
// ends as it would have, with every frame.
TEST(RenderPng, AStoppedWorkerIsContinuedAndTheCommandEndsWithEveryFrame) {
  for (int sig : {SIGSTOP, SIGTSTP}) {
    SCOPED_TRACE(sig);
    LongRender render;
    ASSERT_EQ(render.workers.size(), 2u);
    ASSERT_EQ(::kill(render.workers[1], sig), 0);
    // Stopped in the middle of the run, with most frames still to draw.
    EXPECT_LT(files_in(render.out).size(), 1000u);
    const qm_test::RunResult r = render.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(last_line(r.out), "rendered 2000 frame(s) to " + render.out);
    EXPECT_EQ(files_in(render.out).size(), 2000u);
  }
}

// Each worker costs the command descriptors of its own. Under a low limit
// on open files (the hard one: the command raises its soft limit to it) a
// render on more than one worker draws every frame all the same, on fewer
// workers or on threads, and says what ran out.
TEST(RenderPng, FewOpenFilesMeanFewerWorkersOrThreadsNotAFailure) {
  struct Case {
    rlim_t limit;
    bool told;  // too few for the workers asked for
  };
  const Case cases[] = {{64, false}, {16, true}, {12, true}};
  TempDir dir;
  const std::string json = write_file(dir, "a.json", scene_json(2000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    const std::string out = dir / ("out-" + std::to_string(c.limit));
    const rlimit limit{c.limit, c.limit};
    const auto r = run_quillmote({"render-png", json, out, "--threads", "2"},
                                 {{"QUILLMOTE_LOG", "warn"}, {kDrawers, "always"}}, {},
                                 [&] { ::setrlimit(RLIMIT_NOFILE, &limit); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(files_in(out).size(), 2000u);
    EXPECT_EQ(last_line(r.out), "rendered 2000 frame(s) to " + out);
    const bool told =
        r.out.find("the open-files limit leaves too few descriptors for render workers") != std::string::npos;
    EXPECT_EQ(told, c.told) << r.out;
  }
}

}  // namespace
