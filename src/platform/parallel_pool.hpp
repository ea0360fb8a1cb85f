#pragma once
// The process-wide data-parallel pool is oneTBB's: its worker threads are
// made by the library, not by `start_thread`, so they get the same here. Once
// `prepare_parallel_pool` has run, every worker that joins the default arena
// holds a ThreadStackGuard while it is in it, is named "parallel-worker", and
// has the evaluation stack (kEvalStackSize), since the pool renders frames.
//
// Call it once at process start, before anything uses oneTBB (workers made
// before it keep the library's default stack). Work run on an explicit
// `tbb::task_arena` of its own is not covered: use the default arena.

namespace platform {

inline constexpr const char* kParallelWorkerName = "parallel-worker";

// Idempotent; the settings last for the rest of the process.
void prepare_parallel_pool();

}  // namespace platform
