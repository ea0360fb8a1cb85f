#pragma once
// How the process uses malloc: its settings, made once at start before the
// threads that render frames exist; the heaps of the threads that draw
// frames; and the memory handed back once frames have stopped for a while.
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

#include <chrono>
#include <cstddef>
#include <cstdint>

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

// How the server hands memory back. Preview routes and video exports
// allocate and free frame-sized buffers (pixmaps, PNG files, Base64 text,
// answers of several MiB) on many threads at once. glibc keeps such buffers
// in its per-thread heaps once the first one has been freed, which is what
// makes a burst of frames fast: the next frame reuses pages that are already
// mapped. Mapping each buffer on its own instead costs every frame its page
// faults, the kernel's zeroing and a TLB shootdown on every core when it is
// unmapped, and halves the frame rate of a range. The holes left in the
// heaps are never given back by themselves, though, so resident memory
// would climb with every burst and stay there.
//
// So preview jobs and the frames of video exports hold a `FrameMemoryUse`
// while they run, and once none has run for `kIdleTrimDelay` the memory kept
// for the next frame (what `give_back_when_idle` registered) and the free
// memory of every heap go back to the system, on a thread of its own
// (service_thread.hpp); a second trim follows once `kSettledTrimDelay` has
// passed since the last use ended, when the blocking threads that the burst
// started have ended idle and freed what they held. Under steady load
// nothing is trimmed.
//
// The heaps of threads that draw frames are advised for transparent huge
// pages (`prepare_frame_heap`), which spares a burst's first frames most of
// their page faults. In a process that lives on, the advice costs what the
// trims give back: the system's collector (khugepaged, every 10 s by
// default) turns any 2 MiB of an advised mapping in which a single page is
// present into a whole huge page, so a heap thinned out by a trim, or the
// sparse top of one, fills up again 2 MiB at a time, without end. So once
// frame work stops (at each trim, and otherwise at most every
// `kRelaxPeriod`) the advice is dropped from every mapping that has it
// (`relax_huge_page_advice`); pages that are huge already stay so until a
// trim gives them back, and heaps then grow in pages of the normal size.
inline constexpr std::chrono::milliseconds kIdleTrimDelay{500};
// The server's blocking threads end after 10 s idle
// (server/runtime/blocking_pool.hpp), and the trim comes 2 s after.
inline constexpr std::chrono::steady_clock::duration kSettledTrimDelay = std::chrono::seconds(12);
inline constexpr std::chrono::seconds kRelaxPeriod{5};

class FrameMemoryUse {
 public:
  FrameMemoryUse();
  ~FrameMemoryUse();
  FrameMemoryUse(const FrameMemoryUse&) = delete;
  FrameMemoryUse& operator=(const FrameMemoryUse&) = delete;
};

// For memory kept for the next frame that no heap trim reaches (mapped on
// its own): `give_back` hands it all back, and runs at every idle trim
// before the heaps are trimmed. Registering a function again changes
// nothing; there is room for 8 (the owners are few).
void give_back_when_idle(void (*give_back)());

// How many idle trims have run so far in this process (for tests and
// benchmarks).
std::uint64_t idle_trim_count();

// How many times the huge-page advice has been dropped since the process
// began (for tests and benchmarks).
std::uint64_t huge_page_relax_count();

// Drops the advice for transparent huge pages from every anonymous mapping
// of the process that has it; the number of mappings it was dropped from.
std::size_t relax_huge_page_advice();

}  // namespace platform
