#pragma once
// How the server's process hands memory back. Preview routes and video
// exports allocate and free frame-sized buffers (pixmaps, PNG files, Base64
// text, answers of several MiB) on many threads at once. glibc keeps such
// buffers in its per-thread heaps once the first one has been freed, which
// is what makes a burst of frames fast: the next frame reuses pages that
// are already mapped. Mapping each buffer on its own instead costs every
// frame its page faults, the kernel's zeroing and a TLB shootdown on every
// core when it is unmapped, and halves the frame rate of a range. The
// holes left in the heaps are never given back by themselves, though, so
// resident memory would climb with every burst and stay there.
//
// So preview jobs and the frames of video exports hold a `FrameMemoryUse`
// while they run, and once none has run for `kIdleTrimDelay` the frame
// buffers kept for the next frame and the free memory of every heap go
// back to the system, on a thread of its own; a second trim follows once
// the blocking threads that the burst started have ended idle and freed
// what they held. Under steady load nothing is trimmed.
//
// The heaps of threads that draw frames are advised for transparent huge
// pages (platform/allocator.hpp), which spares a burst's first frames most
// of their page faults. In a process that lives on, the advice costs what
// the trims give back: the system's collector (khugepaged, every 10 s by
// default) turns any 2 MiB of an advised mapping in which a single page is
// present into a whole huge page, so a heap thinned out by a trim, or the
// sparse top of one, fills up again 2 MiB at a time, without end. So once
// frame work stops (at each trim, and otherwise at most every
// `kRelaxPeriod`) the advice is dropped from every mapping that has it
// (`relax_huge_page_advice`); pages that are huge already stay so until a
// trim gives them back, and heaps then grow in pages of the normal size.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "server/runtime/blocking_pool.hpp"

namespace server {

inline constexpr std::chrono::milliseconds kIdleTrimDelay{500};
inline constexpr std::chrono::steady_clock::duration kSettledTrimDelay =
    BlockingPool::kKeepAlive + std::chrono::seconds(2);
inline constexpr std::chrono::seconds kRelaxPeriod{5};

class FrameMemoryUse {
 public:
  FrameMemoryUse();
  ~FrameMemoryUse();
  FrameMemoryUse(const FrameMemoryUse&) = delete;
  FrameMemoryUse& operator=(const FrameMemoryUse&) = delete;
};

// How many idle trims have run so far in this process (for tests and
// benchmarks).
std::uint64_t idle_trim_count();

// How many times the huge-page advice has been dropped since the process
// began (for tests and benchmarks).
std::uint64_t huge_page_relax_count();

// Drops the advice for transparent huge pages from every anonymous mapping
// of the process that has it; the number of mappings it was dropped from.
std::size_t relax_huge_page_advice();

}  // namespace server
