#pragma once
// The process-wide data-parallel pool is oneTBB's: its worker threads are
// made by the library, not by `start_thread`, so they get the same here. Once
// `prepare_parallel_pool` has run, every worker that joins the default arena
// holds a ThreadStackGuard while it is in it, is named "parallel-worker", and
// has the evaluation stack (kEvalStackSize) and a heap prepared for frames
// (prepare_frame_heap), since the pool renders frames.
//
// Call it once at process start, before anything uses oneTBB (workers made
// before it keep the library's default stack). The pool's size comes from
// QUILLMOTE_RENDER_THREADS, as the batch commands' own pools do. Work run on an explicit
// `tbb::task_arena` of its own is not covered: use the default arena.

#include <cstddef>
#include <optional>

namespace platform {

inline constexpr const char* kParallelWorkerName = "parallel-worker";

// The pool's size setting, shared with the per-run pools of the batch
// commands: a decimal number above 0 (an optional leading "+") caps the
// threads that work in the pool at once, the one that waits for the work
// included; anything else leaves the library's default (one per processor).
inline constexpr const char* kParallelPoolSizeVar = "QUILLMOTE_RENDER_THREADS";
inline constexpr std::size_t kMaxParallelPoolThreads = 65535;

// Idempotent; the settings last for the rest of the process. Reads
// kParallelPoolSizeVar once.
void prepare_parallel_pool();

// The size that kParallelPoolSizeVar's value asks for, none when it asks for
// nothing (unset, empty, not a decimal number, 0).
std::optional<std::size_t> parallel_pool_size_from(const char* value);

}  // namespace platform
