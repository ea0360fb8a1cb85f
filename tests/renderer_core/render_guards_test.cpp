// The guards of the render context's policy: a job and a frame are closed
// however their scope is left, and frames nest, so that evaluation and
// drawing inside one frame begin and end it once.

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "renderer_core/render_context.hpp"

namespace {

using renderer_core::RenderContext;
using renderer_core::RenderFrame;
using renderer_core::RenderJob;

void expect_counts(const RenderContext& render, std::uint64_t jobs, std::uint64_t frames) {
  const RenderContext::Counts c = render.counts();
  EXPECT_EQ(c.jobs_begun, jobs);
  EXPECT_EQ(c.jobs_ended, jobs);
  EXPECT_EQ(c.frames_begun, frames);
  EXPECT_EQ(c.frames_ended, frames);
}

TEST(RenderGuards, AJobAndAFrameCloseHoweverTheirScopeIsLeft) {
  RenderContext render;
  {
    const RenderJob job(render);
    const RenderFrame frame(render);
    EXPECT_EQ(render.counts().jobs_begun, 1u);
    EXPECT_EQ(render.counts().jobs_ended, 0u);
    EXPECT_EQ(render.counts().frames_begun, 1u);
    EXPECT_EQ(render.counts().frames_ended, 0u);
  }
  expect_counts(render, 1, 1);
  try {
    const RenderJob job(render, RenderJob::Images::as_cached);
    const RenderFrame frame(render);
    throw std::runtime_error("a frame that throws");
  } catch (const std::runtime_error&) {
  }
  expect_counts(render, 2, 2);
}

// Frames nest on a thread: the one outside begins and ends the frame, the
// ones inside do nothing; another thread's frames are its own.
TEST(RenderGuards, FramesNestOnAThread) {
  RenderContext render;
  {
    const RenderFrame outside(render);
    for (int i = 0; i < 3; ++i) {
      const RenderFrame inside(render);
      const RenderFrame deeper(render);
    }
    EXPECT_EQ(render.counts().frames_begun, 1u);
    EXPECT_EQ(render.counts().frames_ended, 0u);
    std::thread other([&] { const RenderFrame of_its_own(render); });
    other.join();
    EXPECT_EQ(render.counts().frames_begun, 2u);
    EXPECT_EQ(render.counts().frames_ended, 1u);
  }
  expect_counts(render, 0, 2);
  { const RenderFrame again(render); }
  expect_counts(render, 0, 3);
}

}  // namespace
