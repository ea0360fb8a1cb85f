#pragma once
// The one runner of frame jobs, for the batch commands, the previews and the
// video exports. Jobs 0 … count − 1 run in parallel, the indices handed out
// one at a time in ascending order. Before each job the runner reads its
// stop signals: the first failure (no job starts after it; jobs already
// running finish), and the flags a caller hands in from outside (a cancel,
// a client that has gone). The error of the lowest failing index among the
// jobs that ran is the run's.
//
//   FrameRunOptions options{.stop_flags = {cancel.get()}, .on_done = [](std::uint64_t i) { … }};
//   common::Result<FrameRunEnd> end = run_frame_jobs(count, job, options);
//
// A stopped run ends as soon as the jobs that were running have: nothing is
// left to walk through, however long the list.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "common/result.hpp"

namespace server {

using FrameJob = std::function<common::Status(std::uint64_t index)>;

// The name of the threads of a run's own pool.
inline constexpr const char* kOwnPoolThreadName = "render-worker";

struct FrameRunOptions {
  // The run's own pool of exactly this many threads (0 counts as 1), built
  // for it and torn down after it, so that a batch command's `--threads`
  // governs that run alone; the calling thread only waits. Without it the
  // jobs go to the process-wide data-parallel pool (oneTBB's default arena,
  // shared with the other previews, exports and the player), in which the
  // calling thread takes part.
  std::optional<std::size_t> own_threads = std::nullopt;
  // Flags set from outside; once one reads true no job starts.
  std::vector<const std::atomic<bool>*> stop_flags = {};
  // Called after each job that succeeded, with its index, on the job's
  // thread (so possibly from several threads at once).
  std::function<void(std::uint64_t index)> on_done = {};
};

enum class FrameRunEnd {
  Finished,  // every job ran and succeeded
  Stopped,   // a stop flag ended the run before every job had run
};

// Runs the jobs and waits until every started one has ended. The error is
// the lowest failing index's, or the system's when the own pool cannot be
// built. An exception that escapes a job stops the run like a failure and
// is rethrown here, on the calling thread, once the other jobs have ended.
common::Result<FrameRunEnd> run_frame_jobs(std::uint64_t count, const FrameJob& job,
                                           const FrameRunOptions& options = {});

}  // namespace server
