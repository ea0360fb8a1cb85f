#pragma once
// How the process uses malloc: its settings, made once at start before the
// threads that render frames exist (`prepare_allocator`); the heaps of the
// threads that draw frames (`prepare_frame_heap`); and the memory handed
// back once frames have stopped for a while (`FrameMemoryUse`), on a service
// thread of its own (service_thread.hpp; without it nothing is handed back).
// Every function may be called from any thread. Why each is as it is, with
// the figures, is told beside the code (allocator.cpp).
//
//   platform::FrameMemoryUse memory;   // for the time a preview or an export frame runs

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace platform {

// The room a new arena starts with, and a trimmed heap keeps at its top.
inline constexpr std::size_t kAllocatorTopPad = std::size_t{16} << 20;

// Idempotent.
void prepare_allocator();

// For a thread that draws frames, on that thread before its work: its
// arena's heap is advised for transparent huge pages, as the frame buffers
// are (pixel_buffers.hpp). Nothing happens when the thread shares the main
// arena, under the sanitizers' allocator, or where huge pages are off.
// Idempotent per thread; a pool of n threads starts in time proportional to
// n. `start_thread` does it for the threads that ask
// (ThreadOptions::frame_heap), and the parallel pool for its workers.
void prepare_frame_heap();

// The heaps `prepare_frame_heap` has looked at so far in this process.
std::size_t frame_heaps_looked_at();

// Held while a preview job or a frame of a video export runs. Once none has
// run for kIdleTrimDelay, what `give_back_when_idle` registered and the free
// memory of every heap go back to the system; a second trim follows once
// kSettledTrimDelay has passed since the last use ended. The huge-page
// advice is dropped from every mapping once frame work stops (at each trim,
// and otherwise at most every kRelaxPeriod). Under steady load nothing is
// trimmed.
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
