#pragma once
// Frame jobs in worker processes forked from this one (process/worker.hpp),
// for the batch commands on more than one thread (why workers: beside the
// code).
//
//   common::Result<FrameRunEnd> end = run_frame_jobs_in_processes(count, job, {.workers = 8});
//
// As `run_frame_jobs` on a pool of its own: indices in ascending order, a
// failure stops every worker before its next job, the lowest failing
// index's error (its kind kept) is the run's, and an escaped exception is
// rethrown here (std::runtime_error with its description) once every worker
// has ended. The calling thread renders nothing. A worker that stops is
// continued; one that ends without its share ends the others, and the run
// fails with "render worker ended abnormally" of kind `worker_ended`
// (process::worker_end_of tells how it ended), or "interrupted" after an
// interrupt, the hidden files of replacements the workers left in
// `replacements_dir` removed. With descriptors short, fewer workers start,
// or the jobs run on threads (a warning says which).
//
// The caller keeps what a fork needs (process/worker.hpp): the calling
// thread holds no lock, and no other thread uses the renderer, its caches,
// cairo, fontconfig, FreeType, Qt or the frame byte budget meanwhile. A
// worker draws with the render context as it was at the fork.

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

// How many of `wanted` workers `free` descriptors leave room for: each costs
// this process three, and holds one of each worker forked before it beside
// room of its own.
std::size_t workers_within_descriptors(std::size_t wanted, std::uint64_t free);

}  // namespace server
