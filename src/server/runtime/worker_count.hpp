#pragma once
// How many worker threads the runtime (runtime.hpp) gets; apart from it so
// that what only reads the setting links nothing of the runtime.

#include <cstddef>

#include "common/result.hpp"

namespace server {

inline constexpr const char* kWorkerThreadsVar = "QUILLMOTE_WORKER_THREADS";

// The worker count: QUILLMOTE_WORKER_THREADS when set (a decimal integer
// above 0, an optional leading "+"), else `available_parallelism()`. The
// error names the variable, the reason and the value.
common::Result<std::size_t> worker_threads_from_env();

// The number of logical processors this process may run on, at least 1.
std::size_t available_parallelism();

}  // namespace server
