#pragma once
// Who draws the frames of a batch run (render-png, render-video) on more
// than one thread: threads of this process, or worker processes forked
// from it (frame_processes.hpp). Both write the same files: the choice is
// one of speed alone, made once per run before its first frame.
//
//   const FrameDrawers who = choose_frame_drawers(
//       {.drawers = n, .processors = p, .frames = count, .drawn = frames_drawn(animation, frames)},
//       std::getenv(kRenderProcessesVar));
//
// Threads wherever workers are not used at all: one drawer, one frame,
// more drawers than processors. Else kRenderProcessesVar "always" takes
// workers and "never" threads. Else (unset, any other value) workers only
// when, w = min(drawers, frames) of them, a frame draws kMinDrawnPerFrame
// nodes or more and
//   frames / w × drawn per frame × (w − 1)  ≥  (kStartPerWorker × w + kStartPerRun) × k,
// k = kPreparedStart (8) when the frames show text or pictures, else 1.
//
// Why. Workers gain only what threads lose to one another in cairo's
// process-wide pools, which every fill and stroke goes through: the loss
// grows with the nodes each drawer draws and with the others drawing at the
// same time (the left side); 20 000 rectangles a frame lose some 35 ms a
// frame on 8 threads, 8 ms on 3. Where a frame draws fewer nodes it spends
// its time where threads do not meet (clearing, text, pictures, the PNG
// encoding), and workers gain nothing measurable however long the run.
// Workers cost, before their first frame (the right side): the forks, one
// after another in this process, 0.6 to 1.1 ms each for 60 shapes a frame,
// 1 to 4.5 ms for the mixed scene (the larger process has more mappings to
// copy); then in each worker the pages it writes copied, the code it runs
// mapped again, symbols looked up again, and what the first frame prepares
// for the others done again, which makes frames with text or pictures
// dearer to start: glyphs, shaped text, highlighting patterns, drawings.
// 8 frames on 8: 60 shapes a frame 119 ms of processor time and 1409 page
// faults on threads, 148 ms and 3237 on workers; the mixed scene 330 ms
// and 395 ms, 96 and 109 ms of wall time. The constants are about twice
// the break-even measured on 1080p frames on 2, 3, 4, 8 and 15 drawers
// (bench/render_threads.sh runs both sides).

#include <cstddef>
#include <cstdint>

#include "engine/animdef.hpp"

namespace server {

class FrameList;

// The choice's setting: "always" or "never" worker processes.
inline constexpr const char* kRenderProcessesVar = "QUILLMOTE_RENDER_PROCESSES";

enum class FrameDrawers { threads, processes };

// What a few frames spread over a run draw (engine::frame_use).
struct FramesDrawn {
  std::size_t per_frame = 0;      // nodes drawn, the mean
  bool text_or_pictures = false;  // one of them shows text, or a picture by a constant path
};

struct FrameRunShape {
  std::size_t drawers = 1;     // the threads the run is given (render_pool_size)
  std::size_t processors = 1;  // available_parallelism()
  std::uint64_t frames = 0;    // frames in the run
  FramesDrawn drawn;
};

inline constexpr std::size_t kMinDrawnPerFrame = 2000;
inline constexpr double kStartPerWorker = 7500;
inline constexpr double kStartPerRun = 13500;
inline constexpr double kPreparedStart = 8;

// `setting` is kRenderProcessesVar's value (null when unset).
FrameDrawers choose_frame_drawers(const FrameRunShape& run, const char* setting);

// At most eight frames of the list, spread evenly from its first to its
// last: a bounded walk of the nodes, whatever the length of the run.
FramesDrawn frames_drawn(const engine::Animation& animation, const FrameList& frames);

}  // namespace server
