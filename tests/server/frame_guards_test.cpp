// Every job and frame that the frame road opens is closed, on the error
// returns too: a frame alone is a job of its own and one frame, a frame of a
// run one frame (its evaluation and drawing begin it once), and the pages of
// a PDF are a job.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "renderer_core/render_context.hpp"
#include "server/render/frame_job.hpp"
#include "server/render/frame_pdf.hpp"
#include "server/render/render_frames.hpp"
#include "support/frame_fixtures.hpp"

namespace {

using renderer_core::RenderContext;

using qm_test::square_animation;

TEST(FrameGuards, EveryJobAndFrameOfAFrameJobIsClosed) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::string width;
    std::uint32_t fails_from;
    server::FrameDrawing drawing;
    bool ok;
    std::uint64_t jobs;
  };
  const Case cases[] = {
      {"a frame alone, drawn", "24", 1000, {.alone = true}, true, 1},
      {"a frame of a run, drawn", "24", 1000, {}, true, 0},
      {"a frame alone that fails to evaluate", "24", 0, {.alone = true}, false, 1},
      {"a frame of a run that fails to evaluate", "24", 0, {}, false, 0},
      {"a frame alone at a NaN scale", "24", 1000, {.scale = nan, .alone = true}, false, 1},
      {"a frame of a run too wide to draw", "40000", 1000, {}, false, 0},
      {"a frame alone too wide to draw", "40000", 1000, {.alone = true}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto a = square_animation(2, c.width, c.fails_from);
    ASSERT_TRUE(a);
    RenderContext render;
    const auto png = server::render_frame_png_bytes(render, *a, 0, c.drawing);
    EXPECT_EQ(png.ok(), c.ok);
    const RenderContext::Counts n = render.counts();
    EXPECT_EQ(n.jobs_begun, c.jobs);
    EXPECT_EQ(n.jobs_ended, c.jobs);
    EXPECT_EQ(n.frames_begun, 1u) << "evaluation and drawing are one frame";
    EXPECT_EQ(n.frames_ended, 1u);
  }
}

// The pages of a PDF are evaluated as one job, each page a frame: a page
// that fails to evaluate (the second here) ends both.
TEST(FrameGuards, ThePagesOfAPdfAreOneJobWhetherTheyEvaluateOrNot) {
  for (std::uint32_t fails_from : {1000u, 1u}) {
    SCOPED_TRACE(fails_from);
    const auto a = square_animation(2, "24", fails_from);
    ASSERT_TRUE(a);
    RenderContext render;
    server::FramePdf pdf(render);
    const common::Status added = pdf.add_pages(*a, server::FrameList(std::nullopt, 2));
    EXPECT_EQ(added.ok(), fails_from == 1000);
    const RenderContext::Counts n = render.counts();
    EXPECT_EQ(n.jobs_begun, 1u);
    EXPECT_EQ(n.jobs_ended, 1u);
    EXPECT_EQ(n.frames_begun, 2u);
    EXPECT_EQ(n.frames_ended, 2u);
  }
}

}  // namespace
