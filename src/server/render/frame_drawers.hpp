#pragma once
// Who draws the frames of a batch run (render-png, render-video) on more
// than one thread: threads of this process, or worker processes forked
// from it (frame_processes.hpp). Both write the same files; the choice is
// one of speed alone.
//
//   const FrameDrawers who = choose_frame_drawers(
//       {.drawers = threads, .processors = available_parallelism(), .frames = count,
//        .drawn_per_frame = drawn_per_frame(animation, frames)},
//       std::getenv(kRenderProcessesVar));
//
// Worker processes only for a run whose frames draw many nodes each, and
// enough of them per worker to pay for starting the workers; threads for
// every other run, and wherever worker processes are never used (one
// drawer, one frame, more drawers than processors). kRenderProcessesVar
// overrides the choice: "always" takes workers wherever they can be used,
// "never" takes threads; any other value (or none) leaves it to the run.
//
// Why. A worker wins only what the threads lose to one another in cairo's
// process-wide pools: every fill and stroke takes a clip and a pattern from
// them (frame_processes.hpp), so the loss grows with the nodes drawn and
// with the threads drawing them at once. 20 000 rectangles a frame on 8
// threads lose some 1.8 µs a node (35 ms a frame); 3 000 on 3 threads
// some 0.4 µs. A frame of a few hundred nodes spends its time on what does
// not meet there (clearing, pictures, text, the PNG encoding): 60 shapes,
// the mixed scene (about 100 nodes, text, code and pictures), 300 labels
// or one long text gain nothing measurable on workers, however many frames.
// A worker costs, before its first frame: its fork, one after another in
// this process (1 to 3 ms each, more for a larger process: its mappings
// are copied), then in the worker the pages it writes copied, the code
// pages it runs mapped again, the symbols it calls looked up again, and
// what the first frame prepares for the rest done again in each worker
// (glyphs, shaped text, highlighting patterns, drawings): 3 to 30 ms of
// wall time for 8 workers, 10 to 90 ms of processor time; 8 frames of 60
// shapes on 8 threads took 42 ms instead of 36, 8 of the mixed scene 108
// instead of 79. Taken on threads, a run is as fast as on threads before
// there were workers.
//
// The rule, in drawn nodes: with w = min(drawers, frames) workers, workers
// when a frame draws at least kMinDrawnPerFrame nodes and
//   (frames / w) × drawn_per_frame × (w − 1)  ≥  kStartPerWorker × w + kStartPerRun,
// the left side growing as the threads' loss (nodes each worker draws,
// times the others drawing at once), the right side as the cost of
// starting the workers (the forks one after another, and what each worker
// does again). The constants are twice the break-even measured on 1080p
// runs of 2, 3, 4, 8 and 15 drawers, so that a run taken to workers gains
// at least about what they cost (bench/render_threads.sh shows both).

#include <cstddef>
#include <cstdint>

#include "engine/animdef.hpp"

namespace server {

class FrameList;

// The choice's setting: "always" or "never" worker processes.
inline constexpr const char* kRenderProcessesVar = "QUILLMOTE_RENDER_PROCESSES";

enum class FrameDrawers { threads, processes };

struct FrameRunShape {
  std::size_t drawers = 1;          // the threads the run is given (render_pool_size)
  std::size_t processors = 1;       // available_parallelism()
  std::uint64_t frames = 0;         // frames in the run
  std::size_t drawn_per_frame = 0;  // nodes drawn by a frame of the run (drawn_per_frame)
};

inline constexpr std::size_t kMinDrawnPerFrame = 1000;
inline constexpr double kStartPerWorker = 7500;
inline constexpr double kStartPerRun = 13500;

// `setting` is kRenderProcessesVar's value (null when unset).
FrameDrawers choose_frame_drawers(const FrameRunShape& run, const char* setting);

// The nodes a frame of the run draws (engine::FrameUse::drawn), the mean of
// a few frames spread over the list, its first and its last among them: a
// bounded walk of the nodes, whatever the length of the run.
std::size_t drawn_per_frame(const engine::Animation& animation, const FrameList& frames);

}  // namespace server
