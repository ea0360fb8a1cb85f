#include "platform/allocator.hpp"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>

namespace platform {

namespace {

// glibc keeps a thread arena's memory in heaps of this size, each mapped at
// an address that is a multiple of it (HEAP_MAX_SIZE on 64-bit systems).
constexpr std::uintptr_t kArenaHeapBytes = std::uintptr_t{64} << 20;

// Lines of /proc/self/maps read at most: a process of ours maps a few
// hundred regions.
constexpr int kMaxMapsLines = 1 << 16;

bool parse_hex(std::string_view text, std::uintptr_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

// Whether a mapping without a name starts at `base` and holds `at`, as the
// first part of a thread arena's heap does (the main arena's is "[heap]").
bool arena_heap_starts_at(std::uintptr_t base, std::uintptr_t at) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  for (int n = 0; n < kMaxMapsLines && std::getline(maps, line); ++n) {
    // start-end perms offset dev inode [name]
    std::istringstream fields(line);
    std::string range, perms, offset, dev, inode, name;
    fields >> range >> perms >> offset >> dev >> inode >> name;
    const std::size_t dash = range.find('-');
    std::uintptr_t start = 0, end = 0;
    if (dash == std::string::npos || !parse_hex(std::string_view(range).substr(0, dash), start) ||
        !parse_hex(std::string_view(range).substr(dash + 1), end)) {
      return false;
    }
    if (at >= start && at < end) return start == base && name.empty();
  }
  return false;
}

thread_local bool t_frame_heap_prepared = false;

// The heaps looked at so far, advised or not. glibc keeps a few arenas (at
// most 8 a processor) that every thread shares, and each grows by a heap of
// kArenaHeapBytes at a time, so there are few heaps however many threads
// start: the first thread in a heap reads the process's maps, the others
// find the heap here. (Read for every thread, the maps, which list each
// thread's stack, made starting n threads cost n² lines.) A heap unmapped
// and made anew at the same place keeps the first answer: at worst its
// pages are not advised.
class SeenHeaps {
 public:
  // True the first time `base` is asked about; the caller then looks at it
  // while it holds `lock`, so that the threads of one heap look once.
  // Held across a fork (pthread_atfork): a thread that held it at that
  // moment would leave it held in the child for ever, and a frame worker
  // forked from this process starts a thread that takes it.
  void lock_for_fork() { mutex_.lock(); }
  void unlock_after_fork() { mutex_.unlock(); }

  bool first_look(std::uintptr_t base, std::unique_lock<std::mutex>& lock) {
    lock = std::unique_lock(mutex_);
    if (bases_.size() >= kMaxHeaps) return false;  // past any real count: no more looking
    if (!bases_.insert(base).second) return false;
    ++looks_;
    return true;
  }
  std::size_t looks() {
    std::lock_guard lock(mutex_);
    return looks_;
  }

 private:
  // 64 MiB each: a terabyte of heaps.
  static constexpr std::size_t kMaxHeaps = 1 << 14;
  std::mutex mutex_;
  std::unordered_set<std::uintptr_t> bases_;
  std::size_t looks_ = 0;
};

SeenHeaps* g_seen_heaps = nullptr;

SeenHeaps& seen_heaps() {
  static SeenHeaps* const heaps = [] {
    g_seen_heaps = new SeenHeaps();  // never destroyed: threads may outlive exit
    ::pthread_atfork([] { g_seen_heaps->lock_for_fork(); }, [] { g_seen_heaps->unlock_after_fork(); },
                     [] { g_seen_heaps->unlock_after_fork(); });
    return g_seen_heaps;
  }();
  return *heaps;
}

}  // namespace

void prepare_allocator() {
  // Refused only for a value glibc cannot take; the defaults then stay.
  mallopt(M_TOP_PAD, static_cast<int>(kAllocatorTopPad));
}

void prepare_frame_heap() {
#if defined(MADV_HUGEPAGE) && !defined(__SANITIZE_ADDRESS__) && !defined(QM_SANITIZE)
  if (t_frame_heap_prepared) return;
  t_frame_heap_prepared = true;
  void* probe = std::malloc(1);  // the thread's arena, made or picked now
  if (!probe) return;
  const auto at = reinterpret_cast<std::uintptr_t>(probe);
  const std::uintptr_t base = at & ~(kArenaHeapBytes - 1);
  std::unique_lock<std::mutex> lock;
  if (seen_heaps().first_look(base, lock) && arena_heap_starts_at(base, at)) {
    // The whole heap, the part not yet made writable included.
    ::madvise(reinterpret_cast<void*>(base), kArenaHeapBytes, MADV_HUGEPAGE);
  }
  lock = {};
  std::free(probe);
#endif
}

std::size_t frame_heaps_looked_at() {
  return seen_heaps().looks();
}

}  // namespace platform
