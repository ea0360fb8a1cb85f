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
#include <string>
#include <thread>

#include "platform/thread.hpp"
#include "support/memory_maps.hpp"

namespace {

// The size of the readable and writable mapping that holds `p`, 0 when
// there is none.
std::uintptr_t writable_mapping_size(std::uintptr_t p) {
  const qm_test::Mapping m = qm_test::mapping_of(p);
  return m.perms.rfind("rw", 0) == 0 ? m.end - m.start : 0;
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
    size = writable_mapping_size(reinterpret_cast<std::uintptr_t>(p));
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

// Whether the mapping that holds `p` is advised for huge pages.
bool advised_for_huge_pages(std::uintptr_t p) {
  return (qm_test::vm_flags(p) + " ").find(" hg ") != std::string::npos;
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
    advised = advised_for_huge_pages(reinterpret_cast<std::uintptr_t>(p));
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
  std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string mode;
  std::getline(thp, mode);
  if (mode.find("[never]") != std::string::npos || mode.empty()) {
    GTEST_SKIP() << "transparent huge pages are off here";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(only_frame_threads_get_huge_pages(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
