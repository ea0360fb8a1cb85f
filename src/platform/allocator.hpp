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

// For a thread that draws frames, on that thread before its work: its arena's
// heap is advised for transparent huge pages, as the frame buffers are
// (pixel_buffers.hpp). A thread's first frames fill fresh arena memory (the
// evaluated scene, cairo's patterns, text), and each 4 KiB page of it was
// a fault of its own: 24 000 of them on 8 threads for 24 frames of 20 000
// rectangles, every fault costly and taken under the process's memory-map
// lock. With huge pages, where the system allows them, a few hundred.
// Nothing happens when the thread shares the main arena (whose heap is the
// program break), under the sanitizers' allocator, or where huge pages are
// off. Idempotent per thread. Threads share a few arenas: only the first
// thread in a heap looks at it (reading the process's memory map), so a pool
// of n threads starts in time proportional to n. `start_thread` does it for
// the threads that ask (ThreadOptions::frame_heap), and the parallel pool
// for its workers.
void prepare_frame_heap();

// The heaps `prepare_frame_heap` has looked at so far in this process.
std::size_t frame_heaps_looked_at();

}  // namespace platform
