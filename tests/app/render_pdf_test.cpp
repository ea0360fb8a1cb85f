// `render-pdf` end to end: pages per listed frame, pages that look like the
// PNG frames, and failures that leave an existing document as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/files.hpp"
#include "support/pdf_tools.hpp"
#include "support/png_decode.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qm_test::files_in;
using qm_test::PageSize;
using qm_test::read_file;
using qm_test::run_quillmote;
using qm_test::TempDir;
using qm_test::write_file;

// A 32 x 18 scene of `frames` frames: a white square slides right over the
// first 8 frames. `extra` is appended to the node list (after a comma).
std::string scene_json(std::uint32_t frames, const std::string& width = "32", const std::string& extra = "") {
  return R"({"scene": {"frames": )" + std::to_string(frames) + R"(, "fill_color": "#204060", "width": )" +
         width + R"(, "height": 18, "children": [1)" + (extra.empty() ? "" : ", 2") + R"(]},
  "nodes": [{"id": 1, "kind": "rect", "y": 4, "width": 8, "height": 8, "z_level": 0,
             "x": {"values": [{"frame": 0, "value": 0, "tr": "S"}, {"frame": 8, "value": 24, "tr": "L"}]},
             "fill_color": "white", "stroke_color": "", "stroke_width": 0, "alpha": 1})" +
         (extra.empty() ? "" : ", " + extra) + "]}";
}

// From frame 5 on, a node whose x has no value: every later frame fails.
const std::string kFailsFrom5 =
    R"({"id": 2, "kind": "rect", "start": 5, "y": 0, "width": 2, "height": 2, "z_level": 0, "x": {"values": []},
        "fill_color": "red", "stroke_color": "", "stroke_width": 0, "alpha": 1})";

const qm_test::EnvChanges kQuiet = {{"QUILLMOTE_LOG", "warn"}};
const std::vector<int> kBackground{0x20, 0x40, 0x60};
const std::vector<int> kSquare{255, 255, 255};

::testing::AssertionResult rgb_near(const qm_test::RgbImage& img, std::uint32_t x, std::uint32_t y,
                                    const std::vector<int>& want) {
  const auto got = img.pixel(x, y);
  for (int c = 0; c < 3; ++c) {
    if (std::abs(got[c] - want[c]) > 1) {
      return ::testing::AssertionFailure()
             << "pixel (" << x << ", " << y << ") is (" << got[0] << ", " << got[1] << ", " << got[2] << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(RenderPdf, EveryFrameOfEveryScene) {
  TempDir dir;
  write_file(dir, "a.json", "[" + scene_json(3) + "," + scene_json(3, "64") + "]");
  // The summary names the output as typed.
  const auto r = run_quillmote({"render-pdf", "a.json", "./out.pdf"}, kQuiet, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "rendered 6 frame(s) to PDF at ./out.pdf\n");
  EXPECT_EQ(qm_test::pdf_page_sizes(dir / "out.pdf"),
            (std::vector<PageSize>{{32, 18}, {32, 18}, {32, 18}, {64, 18}, {64, 18}, {64, 18}}));
  // Only the document: no temporary file stays beside it.
  EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"a.json", "out.pdf"}));
}

TEST(RenderPdf, FramesInListOrderWithDuplicatesLookLikeThePngFrames) {
  TempDir dir;
  const std::string json = write_file(dir, "a.json", scene_json(10));
  const std::string pdf = dir / "out.pdf";
  const auto r = run_quillmote({"render-pdf", json, pdf, "--frames", "8,0,8", "--frames", "250"}, kQuiet);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "rendered 4 frame(s) to PDF at " + pdf + "\n");
  ASSERT_EQ(qm_test::pdf_page_sizes(pdf)->size(), 4u);

  const auto png = run_quillmote({"render-png", json, dir / "png", "--frames", "0,8"}, kQuiet);
  ASSERT_EQ(png.status, 0) << png.err;
  // Page n shows frame frames[n]; the frame beyond the end shows the last
  // scene at its local frame, here the square at its final place.
  const int frames[] = {8, 0, 8, 8};
  for (int page = 1; page <= 4; ++page) {
    SCOPED_TRACE(page);
    auto pixels = qm_test::pdf_page_pixels(pdf, page);
    auto frame = qm_test::decode_png_file(dir / ("png/frame" + std::to_string(frames[page - 1]) + ".png"));
    ASSERT_TRUE(pixels && frame);
    ASSERT_EQ(pixels->width, frame->width);
    ASSERT_EQ(pixels->height, frame->height);
    const bool moved = frames[page - 1] == 8;
    EXPECT_TRUE(rgb_near(*pixels, 4, 8, moved ? kBackground : kSquare));
    EXPECT_TRUE(rgb_near(*pixels, 28, 8, moved ? kSquare : kBackground));
    // Every pixel within a step of the PNG frame's.
    for (std::uint32_t y = 0; y < frame->height; ++y) {
      for (std::uint32_t x = 0; x < frame->width; ++x) {
        const auto want = frame->pixel(x, y);
        ASSERT_TRUE(rgb_near(*pixels, x, y, {want[0], want[1], want[2]}));
      }
    }
  }
}

TEST(RenderPdf, AMissingOutputDirectoryIsNotCreated) {
  TempDir dir;
  const std::string json = write_file(dir, "a.json", scene_json(2));
  const auto r = run_quillmote({"render-pdf", json, dir / "no/such/out.pdf"}, kQuiet);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: No such file or directory (os error 2)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST(RenderPdf, FailuresLeaveAnExistingDocumentAsItWas) {
  TempDir dir;
  const std::string old_content = "%PDF-1.5 the previous document";
  const struct {
    std::string json;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {scene_json(10, "32", kFailsFrom5),
       {"--frames", "1,6,2"},
       "error: animated value has no keyframe with a value at or before frame 6\n"},
      {scene_json(2, "0"), {}, "error: invalid scene dimensions\n"},
      {"[]", {}, "error: failed to parse animation JSON: animation must contain at least one scene\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const std::string json = write_file(dir, "a.json", c.json);
    const std::string pdf = write_file(dir, "out.pdf", old_content);
    std::vector<std::string> args = {"render-pdf", json, pdf};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_quillmote(args, kQuiet);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.find("rendered"), std::string::npos);
    EXPECT_EQ(read_file(pdf), old_content);
    EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"a.json", "out.pdf"}));
  }

  // An output that is a directory: the system's message, nothing left behind.
  const std::string json = write_file(dir, "a.json", scene_json(1));
  fs::create_directory(dir / "taken");
  const auto r = run_quillmote({"render-pdf", json, dir / "taken"}, kQuiet);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: Is a directory (os error 21)\n");
  EXPECT_TRUE(fs::is_empty(dir / "taken"));
}

// A name as long as the system takes (255 bytes) is written, a new
// document and over an old one alike: the hidden file it goes through
// first is never longer.
TEST(RenderPdf, AnOutputNameAtTheSystemsLimit) {
  TempDir dir;
  const std::string json = write_file(dir, "a.json", scene_json(2));
  const std::string name = std::string(251, 'n') + ".pdf";
  for (const char* run : {"new", "over the old one"}) {
    SCOPED_TRACE(run);
    const auto r = run_quillmote({"render-pdf", json, dir / name}, kQuiet);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qm_test::pdf_page_sizes(dir / name), (std::vector<PageSize>{{32, 18}, {32, 18}}));
    EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"a.json", name}));
  }
}

TEST(RenderPdf, ASuccessfulRunReplacesTheDocumentAndKeepsItsMode) {
  TempDir dir;
  const std::string json = write_file(dir, "a.json", scene_json(3));
  const std::string pdf = write_file(dir, "out.pdf", "old");
  ASSERT_EQ(::chmod(pdf.c_str(), 0640), 0);
  // Through a link, the file it names is replaced and the link stays.
  fs::create_symlink("out.pdf", dir / "link.pdf");
  const auto r = run_quillmote({"render-pdf", json, dir / "link.pdf", "--frames", "2"}, kQuiet);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(pdf).rfind("%PDF-", 0), 0u);
  EXPECT_TRUE(fs::is_symlink(dir / "link.pdf"));
  struct stat st {};
  ASSERT_EQ(::stat(pdf.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(qm_test::pdf_page_sizes(pdf), (std::vector<PageSize>{{32, 18}}));
  EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"a.json", "out.pdf", "link.pdf"}));
}

}  // namespace
