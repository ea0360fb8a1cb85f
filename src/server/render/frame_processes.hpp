#pragma once
// Frame jobs in worker processes forked from this one, for the batch
// commands (render-png, render-video) on more than one thread.
//
// cairo keeps process-wide pools on a few cache lines: every fill and
// stroke takes the clip it composites through from one and gives it back,
// every pattern it makes comes from another, each with locked instructions.
// Threads that draw many small shapes take those lines from one another at
// every shape; with eight threads on 20 000 rectangles a frame that was
// some 15 % of the processor time, and no call of cairo's goes round it. A
// worker process has pools of its own.
//
//   FrameProcessRun run = run_frame_jobs_in_processes(count, job, workers);
//   if (run.ended) ...   // a worker ended by a signal or an exit of its own
//
// The jobs run as `run_frame_jobs` runs them on a pool of its own: indices
// handed out one at a time in ascending order (from a counter the workers
// share), a failure stops every worker before its next job, the error of
// the lowest failing index among the jobs that ran is the run's, and an
// exception that escapes a job is rethrown here (as std::runtime_error with
// its description) once every worker has ended. A job's error comes back
// with its kind, so that a module that cannot be had (`module_missing`)
// ends the command as on threads. The calling thread renders nothing itself.
//
// Forking is safe here because of where it happens, which the caller must
// keep: the calling thread holds no lock, and no other thread of the process
// uses what the workers use. A batch run forks from its blocking thread once
// the warm-up threads have been joined and before any frame of the run has
// been drawn; the other threads then are the runtime's (waiting for tasks
// the batch command does not post: the main task waits for this call), the
// interrupt watcher (blocked reading its pipe) and idle blocking threads.
// None of them touches the renderer, its caches, cairo, fontconfig,
// FreeType, Qt or the frame byte budget, so none of their locks is held;
// malloc, stdio and the dynamic loader are made safe across fork by the C
// library itself, and the registry of the render side's per-thread pools
// by its own (renderer_core/base/thread_pools.hpp). Standard output and
// error are flushed first, so that nothing buffered is written twice. A
// worker draws with the render context the jobs were given, as it was at
// the fork (warm, its modules opened or known missing). It only evaluates,
// draws, encodes and writes frames (on a thread of the frame threads' name
// and stack, started in the worker), logs their lines as the threads do
// (one write each) and reports to this process through a pipe; it never
// returns into the runtime and ends with _exit, running no destructor.
//
// Workers end with the run: each is registered for the interrupt clean-up
// (killed on SIGINT or SIGTERM to this process, after which the hidden
// files of replacements it left are removed from `replacements_dir`), dies
// with the thread that forked it (PR_SET_PDEATHSIG), and takes the default
// action of SIGINT and SIGTERM itself (a Ctrl-C reaches the whole group).
// When one worker ends without finishing, the others are killed and
// reaped before this returns.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/result.hpp"
#include "server/render/frame_runner.hpp"

namespace server {

// How a worker that did not finish its share ended.
struct WorkerEnd {
  int signal = 0;  // the signal that ended it, else 0
  int status = 0;  // its exit status, when no signal ended it
};

struct FrameProcessRun {
  // As run_frame_jobs gives it. With `ended` set it is the error
  // "render worker ended abnormally", and the run is not to be reported as
  // a failure but ended as the worker ended (end_as_worker_ended).
  common::Result<FrameRunEnd> outcome = FrameRunEnd::Finished;
  std::optional<WorkerEnd> ended;
};

struct FrameProcessOptions {
  // Workers to fork (at most `count`; 0 counts as 1).
  std::size_t workers = 1;
  // Where the jobs replace files: the hidden files of a worker killed
  // midway are removed from it (platform::remove_stale_replacements).
  std::optional<std::filesystem::path> replacements_dir = std::nullopt;
};

FrameProcessRun run_frame_jobs_in_processes(std::uint64_t count, const FrameJob& job,
                                            const FrameProcessOptions& options);

// Ends this process as a worker of it ended: by the same signal (SIGINT
// and SIGTERM through the interrupt clean-up, as if they had come here),
// else with the same exit status. Standard output and error are flushed.
[[noreturn]] void end_as_worker_ended(const WorkerEnd& end);

}  // namespace server
