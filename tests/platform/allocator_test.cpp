// The process's malloc settings: a thread's arena starts with the top pad's
// room in one step instead of growing a page (and an mprotect call) at a
// time, and a thread that draws frames has its arena's heap advised for
// huge pages.

#include "platform/allocator.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <sstream>
#include <string>
#include <thread>

#include "platform/thread.hpp"

namespace {

// The size of the readable and writable mapping that holds `p`, 0 when
// there is none.
std::uintptr_t writable_mapping_size(const void* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream in(line);
    std::uintptr_t start = 0, end = 0;
    char dash = 0;
    std::string perms;
    in >> std::hex >> start >> dash >> end >> perms;
    if (at >= start && at < end) return perms.rfind("rw", 0) == 0 ? end - start : 0;
  }
  return 0;
}

// In a process of its own (no thread has made an arena yet): the first
// thread that allocates gets an arena whose heap is writable over the whole
// pad at once.
void first_arena_has_the_pad() {
  platform::prepare_allocator();
  platform::prepare_allocator();  // idempotent
  std::uintptr_t size = 0;
  std::thread([&] {
    void* p = std::malloc(64);
    size = writable_mapping_size(p);
    std::free(p);
  }).join();
  std::fprintf(stderr, "writable %zu\n", static_cast<std::size_t>(size));
  std::exit(size >= platform::kAllocatorTopPad ? 0 : 1);
}

TEST(Allocator, AThreadsArenaStartsWithTheTopPad) {
#if defined(__SANITIZE_ADDRESS__) || defined(QM_SANITIZE)
  GTEST_SKIP() << "the sanitizers' allocator replaces malloc's arenas";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(first_arena_has_the_pad(), ::testing::ExitedWithCode(0), "");
}

// Whether the mapping that holds `p` is advised for huge pages ("hg" among
// its VmFlags in /proc/self/smaps).
bool advised_for_huge_pages(const void* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> start >> dash >> end && dash == '-') {
      inside = at >= start && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return (line + " ").find(" hg ") != std::string::npos;
    }
  }
  return false;
}

// In a process of its own: a thread started with the evaluation stack has
// its arena advised, one with the usual stack has not. Both live until both
// have looked, so that the second cannot take over the first one's arena.
void only_frame_threads_get_huge_pages() {
  platform::prepare_allocator();
  bool frames = false, other = true;
  std::latch looked(2);
  auto probe = [&looked](bool& advised) {
    void* p = std::malloc(64);
    advised = advised_for_huge_pages(p);
    looked.count_down();
    looked.wait();
    std::free(p);
  };
  auto t1 =
      platform::start_thread("frames", {.stack_size = platform::kEvalStackSize}, [&] { probe(frames); });
  auto t2 = platform::start_thread("other", [&] { probe(other); });
  if (!t1 || !t2) std::exit(2);
  t1->join();
  t2->join();
  std::fprintf(stderr, "frames %d other %d\n", frames, other);
  std::exit(frames && !other ? 0 : 1);
}

TEST(Allocator, AThreadThatDrawsFramesHasItsHeapAdvisedForHugePages) {
#if defined(__SANITIZE_ADDRESS__) || defined(QM_SANITIZE)
  GTEST_SKIP() << "the sanitizers' allocator replaces malloc's arenas";
#endif
  if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) GTEST_SKIP() << "no huge pages here";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(only_frame_threads_get_huge_pages(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
