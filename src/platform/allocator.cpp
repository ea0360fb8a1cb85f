#include "platform/allocator.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/fork_holds.hpp"
#include "platform/service_thread.hpp"

// The settings. glibc gives each thread that allocates an arena of its own,
// and grows an arena's heap a page at a time past the most it has held, with
// an mprotect call for every step. Each call takes the process's memory-map
// lock for writing and makes every other core drop its address translations,
// so threads that fill their first frames at once stall one another, and
// every page fault, thousands of times a run. With a top pad of
// kAllocatorTopPad a new arena starts with that much room in one call, and a
// trimmed heap keeps as much at its top for the next frame (the main arena
// grows by it too). Setting it also fixes malloc's mmap threshold at its
// starting value (128 KiB) instead of letting it follow the blocks freed.
//
// The heaps of frame threads. A thread's first frames fill fresh arena
// memory (the evaluated scene, cairo's patterns, text), and each 4 KiB page
// of it was a fault of its own: 24 000 of them on 8 threads for 24 frames of
// 20 000 rectangles, every fault costly and taken under the process's
// memory-map lock. With huge pages, where the system allows them, a few
// hundred. Threads share a few arenas: only the first thread in a heap looks
// at it (reading the process's memory map).
//
// Handing memory back. Preview routes and video exports allocate and free
// frame-sized buffers (pixmaps, PNG files, Base64 text, answers of several
// MiB) on many threads at once. glibc keeps such buffers in its per-thread
// heaps once the first one has been freed, which is what makes a burst of
// frames fast: the next frame reuses pages that are already mapped. Mapping
// each buffer on its own instead costs every frame its page faults, the
// kernel's zeroing and a TLB shootdown on every core when it is unmapped,
// and halves the frame rate of a range. The holes left in the heaps are
// never given back by themselves, though, so resident memory would climb
// with every burst and stay there: hence the trims once frames stop.
//
// The huge-page advice, in a process that lives on, costs what the trims
// give back: the system's collector (khugepaged, every 10 s by default)
// turns any 2 MiB of an advised mapping in which a single page is present
// into a whole huge page, so a heap thinned out by a trim, or the sparse top
// of one, would fill up again 2 MiB at a time, without end. So once frame
// work stops the advice is dropped (`relax_huge_page_advice`); pages that
// are huge already stay so until a trim gives them back, and heaps then
// grow in pages of the normal size.

namespace platform {

namespace {

// glibc keeps a thread arena's memory in heaps of this size, each mapped at
// an address that is a multiple of it (HEAP_MAX_SIZE on 64-bit systems).
constexpr std::uintptr_t kArenaHeapBytes = std::uintptr_t{64} << 20;

// Lines of /proc/self/maps read at most: a process of ours maps a few
// hundred regions.
constexpr int kMaxMapsLines = 1 << 16;
// Lines of /proc/self/smaps read at most: a process of ours maps a few
// hundred regions, of some 25 lines each.
constexpr int kMaxSmapsLines = 1 << 20;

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
  // Held across a fork: a frame worker forked from this process starts a
  // thread that takes it.
  void lock_for_fork() { mutex_.lock(); }
  void unlock_after_fork() { mutex_.unlock(); }

  // True the first time `base` is asked about; the caller then looks at it
  // while it holds `lock`, so that the threads of one heap look once.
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
    hold_across_fork({.before = [] { g_seen_heaps->lock_for_fork(); },
                      .in_parent = [] { g_seen_heaps->unlock_after_fork(); },
                      .in_child = [] { g_seen_heaps->unlock_after_fork(); }});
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

namespace {

// What give_back_when_idle registered: a small fixed table, read by the
// trim without a lock (owners are few, and register once).
class GiveBacks {
 public:
  void add(void (*give_back)()) {
    std::lock_guard lock(mutex_);
    const std::size_t n = count_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < n; ++i) {
      if (fns_[i] == give_back) return;
    }
    if (n == fns_.size()) return;  // past any real count of owners
    fns_[n] = give_back;
    count_.store(n + 1, std::memory_order_release);
  }

  void run() const {
    const std::size_t n = count_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < n; ++i) fns_[i]();
  }

 private:
  std::mutex mutex_;
  std::array<void (*)(), 8> fns_{};
  std::atomic<std::size_t> count_{0};
};

GiveBacks& give_backs() {
  static GiveBacks* const g = new GiveBacks();  // never destroyed: frames may end during exit
  return *g;
}

class IdleTrimmer {
 public:
  static constexpr const char* kThreadName = "idle-trim";
  using Clock = std::chrono::steady_clock;

  void begin() {
    std::lock_guard lock(mutex_);
    ++active_;
    advised_ = true;
  }

  void end() {
    {
      std::lock_guard lock(mutex_);
      if (--active_ != 0) return;
      stage_ = 0;
      last_end_ = Clock::now();
    }
    wake_.notify_one();
  }

  std::uint64_t trims() {
    std::lock_guard lock(mutex_);
    return trims_;
  }

  std::uint64_t relaxes() {
    std::lock_guard lock(mutex_);
    return relaxes_;
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // A job that starts meanwhile puts what is due off until after it
      // ends; one that ends meanwhile starts the count again.
      const std::optional<Clock::time_point> at = due();
      if (!at) {
        wake_.wait(lock);
        continue;
      }
      const Clock::time_point now = Clock::now();
      if (now < *at) {
        wake_.wait_until(lock, *at);
        continue;
      }
      const bool trim = stage_ < kStages && now >= last_end_ + delay(stage_);
      if (trim) ++stage_;
      // A trim drops the advice too, so that what it gives back stays given.
      advised_ = false;
      last_relax_ = now;
      lock.unlock();
      // What is kept for the next frame first: it is mapped on its own, and
      // no heap trim reaches it.
      if (trim) give_backs().run();
      relax_huge_page_advice();
      if (trim) ::malloc_trim(0);
      lock.lock();
      ++relaxes_;
      if (trim) ++trims_;
    }
  }

 private:
  static Clock::duration delay(int stage) {
    return stage == 0 ? Clock::duration(kIdleTrimDelay) : kSettledTrimDelay;
  }

  // When the next trim or relaxing of the advice is due; none while a job
  // runs or when nothing is due.
  [[nodiscard]] std::optional<Clock::time_point> due() const {
    if (active_ != 0) return std::nullopt;
    std::optional<Clock::time_point> at;
    if (stage_ < kStages) at = last_end_ + delay(stage_);
    if (advised_) {
      const Clock::time_point relax = std::max(last_relax_ + kRelaxPeriod, last_end_);
      if (!at || relax < *at) at = relax;
    }
    return at;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t active_ = 0;
  static constexpr int kStages = 2;
  int stage_ = kStages;  // the next trim due; kStages: none
  Clock::time_point last_end_;
  // Frame work has run since the advice was last dropped: threads that
  // draw frames may have advised their heaps.
  bool advised_ = false;
  Clock::time_point last_relax_;
  std::uint64_t trims_ = 0;
  std::uint64_t relaxes_ = 0;
};

// One mapping as its header line in /proc/self/smaps gives it: its range
// and whether it maps no file.
struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  bool anonymous = false;
};

// The mapping that `line` begins ("start-end perms offset dev inode
// [path]"), if it is such a header.
std::optional<Mapping> mapping_header(const std::string& line) {
  std::istringstream fields(line);
  std::string range, perms, offset, dev, inode, path;
  fields >> range >> perms >> offset >> dev >> inode >> path;
  const std::size_t dash = range.find('-');
  if (dash == std::string::npos || dev.find(':') == std::string::npos) return std::nullopt;
  Mapping m;
  try {
    m.start = std::stoull(range.substr(0, dash), nullptr, 16);
    m.end = std::stoull(range.substr(dash + 1), nullptr, 16);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  m.anonymous = inode == "0" && (path.empty() || path.rfind("[anon", 0) == 0);
  return m;
}

}  // namespace

namespace {

// Null without the trimmer's thread (none could be started, or this is a
// process forked from the one it runs in): memory is simply not handed back.
IdleTrimmer* trimmer() {
  common::Result<IdleTrimmer*> trimmer = service<IdleTrimmer>();
  return trimmer ? *trimmer : nullptr;
}

}  // namespace

FrameMemoryUse::FrameMemoryUse() {
  if (IdleTrimmer* t = trimmer()) t->begin();
}

FrameMemoryUse::~FrameMemoryUse() {
  if (IdleTrimmer* t = trimmer()) t->end();
}

void give_back_when_idle(void (*give_back)()) {
  give_backs().add(give_back);
}

std::uint64_t idle_trim_count() {
  IdleTrimmer* t = trimmer();
  return t ? t->trims() : 0;
}

std::uint64_t huge_page_relax_count() {
  IdleTrimmer* t = trimmer();
  return t ? t->relaxes() : 0;
}

std::size_t relax_huge_page_advice() {
#ifdef MADV_NOHUGEPAGE
  // The mappings first, then the advice: a change while the file is read
  // would change what it says.
  std::vector<Mapping> advised;
  {
    std::ifstream smaps("/proc/self/smaps");
    std::optional<Mapping> current;
    std::string line;
    for (int n = 0; n < kMaxSmapsLines && std::getline(smaps, line); ++n) {
      if (line.rfind("VmFlags:", 0) == 0) {
        // Two letters a flag, "hg" for the advice.
        if (current && current->anonymous && (line + " ").find(" hg ") != std::string::npos)
          advised.push_back(*current);
        current.reset();
      } else if (!line.empty() && line.find(':') > line.find(' ')) {
        current = mapping_header(line);
      }
    }
  }
  for (const Mapping& m : advised)
    ::madvise(reinterpret_cast<void*>(m.start), m.end - m.start, MADV_NOHUGEPAGE);
  return advised.size();
#else
  return 0;
#endif
}

}  // namespace platform
