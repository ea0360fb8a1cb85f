// The one PDF of frames that `render-pdf` and the PDF export share: pages of
// several animations in the order they were added, each animation's list
// kept as given, and failures that leave an existing document as it was.

#include "server/render/frame_pdf.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/animdef.hpp"
#include "support/files.hpp"
#include "support/frame_fixtures.hpp"
#include "support/pdf_tools.hpp"
#include "support/render_context.hpp"
#include "support/temp_dir.hpp"

namespace {

using qm_test::PageSize;
using qm_test::square_animation;

// Gives each test its own temporary directory, `dir`; the second test checks afterwards that it
// holds nothing but out.pdf.
class FramePdfTest : public ::testing::Test {
 protected:
  void SetUp() override {}
  qm_test::TempDir dir;
};

// Each case adds its parts' animations to one FramePdf in order, writes it, and compares the page
// sizes with the expected list.
TEST_F(FramePdfTest, PagesFollowTheAnimationsInTheOrderAdded) {
  struct Part {
    std::uint32_t frames;
    std::string width;
    // nullopt means every frame of the animation; an empty vector adds no page, and a repeated
    // index such as 4 in {4, 0, 4} gives a page each time.
    std::optional<std::vector<std::uint32_t>> listed;
  };
  struct Case {
    const char* name;
    std::vector<Part> parts;
    std::vector<PageSize> pages;
  };
  // Widths follow each part's width and heights are 18 in every case; in "two animations" the
  // first gives two 40-wide pages and the list {1} one 64-wide page, while a document with no page
  // at all is written as one 595 x 842 page.
  const Case cases[] = {
      {"every frame", {{3, "32", std::nullopt}}, {{32, 18}, {32, 18}, {32, 18}}},
      {"a list as given", {{5, "32", std::vector<std::uint32_t>{4, 0, 4}}}, {{32, 18}, {32, 18}, {32, 18}}},
      {"two animations",
       {{2, "40", std::nullopt}, {4, "64", std::vector<std::uint32_t>{1}}},
       {{40, 18}, {40, 18}, {64, 18}}},
      {"an empty list between",
       {{1, "40", std::nullopt}, {3, "50", std::vector<std::uint32_t>{}}, {1, "64", std::nullopt}},
       {{40, 18}, {64, 18}}},
      {"no page at all: one blank page", {{2, "32", std::vector<std::uint32_t>{}}}, {{595, 842}}},
  };
  for (const Case& c : cases) {
    server::FramePdf pdf(qm_test::render_context());
    for (const Part& part : c.parts) {
      const auto anim = square_animation(part.frames, part.width);
      ASSERT_TRUE(anim) << c.name;
      ASSERT_TRUE(pdf.add_pages(*anim, server::FrameList(part.listed, anim->frame_count())).ok()) << c.name;
    }
    // Every case writes to the same path, so each write replaces the previous case's file.
    const std::string out = dir / "out.pdf";
    ASSERT_TRUE(pdf.write(out).ok()) << c.name;
    EXPECT_EQ(qm_test::pdf_page_sizes(out), c.pages) << c.name;
  }
}

TEST_F(FramePdfTest, AFailureLeavesTheExistingDocumentAsItWas) {
  const std::string out = dir / "out.pdf";
  qm_test::write_file(dir, "out.pdf", "earlier");

  // A frame that fails to evaluate stops the pages there, with its message.
  server::FramePdf failing(qm_test::render_context());
  // The third argument is the frame from which evaluation fails, so frames 0 to 4 evaluate and
  // frame 5 ends the pages with the message below.
  const auto late_failure = square_animation(8, "32", 5);
  ASSERT_TRUE(late_failure);
  const common::Status added = failing.add_pages(*late_failure, server::FrameList(std::nullopt, 8));
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error().message, "animated value has no keyframe with a value at or before frame 5");

  // A page of no size fails the drawing; a missing directory the write.
  struct Case {
    const char* name;
    std::string width;
    std::string output;
    std::string error;
  };
  const Case cases[] = {
      {"no size", "0", out, "invalid scene dimensions"},
      {"missing directory", "32", dir / "missing/out.pdf", "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    server::FramePdf pdf(qm_test::render_context());
    const auto anim = square_animation(2, c.width);
    ASSERT_TRUE(anim) << c.name;
    // Both animations add their pages without error: the zero width and the missing directory only
    // fail in write.
    ASSERT_TRUE(pdf.add_pages(*anim, server::FrameList(std::nullopt, 2)).ok()) << c.name;
    const common::Status written = pdf.write(c.output);
    ASSERT_FALSE(written.ok()) << c.name;
    EXPECT_EQ(written.error().message, c.error) << c.name;
  }
  EXPECT_EQ(qm_test::read_file(out), "earlier");
  // No partial or temporary file is left beside out.pdf by any of the failed writes.
  EXPECT_EQ(qm_test::files_in(dir.path()), (std::set<std::string>{"out.pdf"}));
}

}  // namespace
