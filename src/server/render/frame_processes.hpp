#pragma once
// Frame jobs in worker processes forked from this one (process/worker.hpp),
// for the batch commands (render-png, render-video) on more than one thread.
//
//   common::Result<FrameRunEnd> end = run_frame_jobs_in_processes(count, job, {.workers = 8});
//
// The jobs run as `run_frame_jobs` runs them on a pool of its own: indices
// handed out one at a time in ascending order, a failure stops every worker
// before its next job, the error of the lowest failing index among the jobs
// that ran is the run's, with its kind (a module that cannot be had,
// `module_missing`, ends the command as on threads), and an exception that
// escapes a job is rethrown here (as std::runtime_error with its
// description) once every worker has ended. The calling thread renders
// nothing itself. A worker that stops (SIGSTOP, SIGTSTP, …) is continued.
// One that ends without finishing its share ends the others, and the run
// fails with "render worker ended abnormally" of kind `worker_ended`, which
// tells how it ended (process::worker_end_of), so that the command cleans
// up and then ends as the worker did; after an interrupt the error is
// "interrupted". Either way the hidden files of replacements the workers
// left in `replacements_dir` are gone. When the open-files limit leaves room
// for fewer workers than asked, fewer start; with room for fewer than two
// the jobs run on threads of their own pool instead, as many as were asked
// for and the descriptors leave room for (one at least; a warning says
// which).
//
// What the caller must keep, as for any fork (process/worker.hpp): the
// calling thread holds no lock, and no other thread of the process uses the
// renderer, its caches, cairo, fontconfig, FreeType, Qt or the frame byte
// budget while the workers are forked. A worker draws with the render
// context the jobs were given, as it was at the fork, on a thread of the
// frame threads' name and stack.
//
// Why workers: cairo keeps process-wide pools on a few cache lines (the
// clip every fill and stroke composites through, every pattern it makes),
// each taken with locked instructions. Threads that draw many small shapes
// take those lines from one another at every shape; with eight threads on
// 20 000 rectangles a frame that was some 15 % of the processor time, and no
// call of cairo's goes round it. A worker process has pools of its own.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/result.hpp"
#include "server/render/frame_runner.hpp"

namespace server {

struct FrameProcessOptions {
  // Workers to fork (at most `count`; 0 counts as 1).
  std::size_t workers = 1;
  // Where the jobs replace files: the hidden files of a worker killed
  // midway are removed from it (platform::remove_stale_replacements).
  std::optional<std::filesystem::path> replacements_dir = std::nullopt;
};

common::Result<FrameRunEnd> run_frame_jobs_in_processes(std::uint64_t count, const FrameJob& job,
                                                        const FrameProcessOptions& options);

// How many workers the open-files limit leaves room for, of `wanted`, with
// `free` descriptors left: each costs this process three while it runs,
// and holds one of every worker forked before it besides room of its own.
std::size_t workers_within_descriptors(std::size_t wanted, std::uint64_t free);

}  // namespace server
