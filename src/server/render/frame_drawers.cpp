/*
 * Decides once per batch run whether its frames are drawn by threads or by forked workers.
 * frames_drawn samples at most eight frames spread evenly over the list to estimate the mean nodes
 * drawn per frame and whether any sampled frame shows text or pictures. choose_frame_drawers
 * applies the hard limits first, then the setting, and only then weighs that estimate against the
 * workers' start cost in workers_pay.
 */
#include "server/render/frame_drawers.hpp"

#include <algorithm>
#include <string_view>

#include "engine/frame_use.hpp"
#include "server/render/render_frames.hpp"

namespace server {

namespace {

// Frames looked at for the estimate, at most.
constexpr std::uint64_t kSampledFrames = 8;

bool workers_pay(const FrameRunShape& run) {
  if (run.drawn.per_frame < kMinDrawnPerFrame) return false;
  const auto workers = static_cast<double>(std::min<std::uint64_t>(run.drawers, run.frames));
  const double per_worker = static_cast<double>(run.frames) / workers;
  // Worked example: 8 drawers, 8 frames and 20000 nodes per frame give 1 × 20000 × 7 = 140000 on
  // the left side. The right side is 7500 × 8 + 13500 = 73500 without text or pictures, so workers
  // pay. With text or pictures it becomes 588000, and threads win.
  const double contended = per_worker * static_cast<double>(run.drawn.per_frame) * (workers - 1);
  const double start =
      (kStartPerWorker * workers + kStartPerRun) * (run.drawn.text_or_pictures ? kPreparedStart : 1);
  return contended >= start;
}

}  // namespace

FrameDrawers choose_frame_drawers(const FrameRunShape& run, const char* setting) {
  // More workers than processors would only take turns on them: threads
  // are the cheaper way to wait.
  if (run.drawers < 2 || run.frames < 2 || run.drawers > std::max<std::size_t>(2, run.processors))
    return FrameDrawers::threads;
  const std::string_view asked = setting ? setting : "";
  if (asked == "always") return FrameDrawers::processes;
  if (asked == "never") return FrameDrawers::threads;
  return workers_pay(run) ? FrameDrawers::processes : FrameDrawers::threads;
}

FramesDrawn frames_drawn(const engine::Animation& animation, const FrameList& frames) {
  const std::uint64_t count = frames.size();
  if (count == 0) return {};
  const std::uint64_t samples = std::min(count, kSampledFrames);
  std::uint64_t drawn = 0;
  bool text_or_pictures = false;
  for (std::uint64_t k = 0; k < samples; ++k) {
    // k × (count − 1) / (samples − 1), rounded down, without overflow.
    const std::uint64_t span = count - 1, steps = samples - 1;
    // Worked example: count 20 and samples 8 give span 19 and steps 7. For k = 1 the index is 2 +
    // 5/7 = 2. For k = 7 it is 14 + 5 = 19, the last frame.
    const std::uint64_t i = steps == 0 ? 0 : span / steps * k + span % steps * k / steps;
    const engine::FrameUse use = engine::frame_use(animation, frames[i]);
    drawn += use.drawn;
    text_or_pictures = text_or_pictures || use.text || !use.images.empty();
  }
  return {.per_frame = static_cast<std::size_t>(drawn / samples), .text_or_pictures = text_or_pictures};
}

}  // namespace server
