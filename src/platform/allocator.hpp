#pragma once
// The process's malloc settings, made once at start, before the threads that
// render frames exist.
//
// glibc gives each thread that allocates an arena of its own, and grows an
// arena's heap a page at a time past the most it has held, with an mprotect
// call for every step. Each call takes the process's memory-map lock for
// writing and makes every other core drop its address translations, so
// threads that fill their first frames at once stall one another, and every
// page fault, thousands of times a run. With a top pad of kAllocatorTopPad
// a new arena starts with that much room in one call, and a trimmed heap
// keeps as much at its top for the next frame (the main arena grows by it
// too). Setting it also fixes malloc's mmap threshold at its starting value
// (128 KiB) instead of letting it follow the blocks freed.

#include <cstddef>

namespace platform {

inline constexpr std::size_t kAllocatorTopPad = std::size_t{16} << 20;

// Idempotent.
void prepare_allocator();

}  // namespace platform
