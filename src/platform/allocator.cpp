#include "platform/allocator.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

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
  if (arena_heap_starts_at(base, at)) {
    // The whole heap, the part not yet made writable included.
    ::madvise(reinterpret_cast<void*>(base), kArenaHeapBytes, MADV_HUGEPAGE);
  }
  std::free(probe);
#endif
}

}  // namespace platform
