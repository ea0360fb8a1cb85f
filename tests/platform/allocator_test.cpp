// The process's malloc settings: a thread's arena starts with the top pad's
// room in one step instead of growing a page (and an mprotect call) at a
// time, and a thread that draws frames has its arena's heap advised for
// huge pages.

#include "platform/allocator.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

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

// Why a test of the huge-page advice cannot run here; null when it can.
const char* huge_page_advice_untestable() {
#if defined(__SANITIZE_ADDRESS__) || defined(QM_SANITIZE)
  return "the sanitizers' allocator replaces malloc's arenas";
#else
  std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string mode;
  std::getline(thp, mode);
  if (mode.empty() || mode.find("[never]") != std::string::npos) return "transparent huge pages are off here";
  return nullptr;
#endif
}

// Whether the mapping that holds `p` is advised for huge pages.
bool advised_for_huge_pages(std::uintptr_t p) {
  return (qm_test::vm_flags(p) + " ").find(" hg ") != std::string::npos;
}

// In a process of its own: a thread that asks for a heap prepared for frames
// has its arena advised; one with the usual stack, and one with the
// evaluation stack that does not ask, have not (the advice follows the
// request, not the stack). All live until all have looked, so that none can
// take over another one's arena.
void only_frame_threads_get_huge_pages() {
  platform::prepare_allocator();
  bool frames = false, other = true, deep = true;
  std::latch looked(3);
  auto probe = [&looked](bool& advised) {
    void* p = std::malloc(64);
    advised = advised_for_huge_pages(reinterpret_cast<std::uintptr_t>(p));
    looked.count_down();
    looked.wait();
    std::free(p);
  };
  auto t1 = platform::start_thread("frames", {.stack_size = platform::kEvalStackSize, .frame_heap = true},
                                   [&] { probe(frames); });
  auto t2 = platform::start_thread("other", [&] { probe(other); });
  auto t3 = platform::start_thread("deep", {.stack_size = platform::kEvalStackSize}, [&] { probe(deep); });
  if (!t1 || !t2 || !t3) std::exit(2);
  t1->join();
  t2->join();
  t3->join();
  std::fprintf(stderr, "frames %d other %d deep %d\n", frames, other, deep);
  std::exit(frames && !other && !deep ? 0 : 1);
}

TEST(Allocator, AThreadThatDrawsFramesHasItsHeapAdvisedForHugePages) {
  if (const char* why = huge_page_advice_untestable()) GTEST_SKIP() << why;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(only_frame_threads_get_huge_pages(), ::testing::ExitedWithCode(0), "");
}

// In a process of its own whose threads share four arenas: a pool of many
// threads that draw frames, all alive at once. Only the first thread in each
// heap looks at it (reading the process's memory map, which lists every
// thread's stack: for each thread, that made starting n threads cost n²),
// and every thread outside the main arena still has its heap advised.
void a_pool_looks_at_each_heap_once() {
  platform::prepare_allocator();
  mallopt(M_ARENA_MAX, 4);
  constexpr int kThreads = 64;
  std::vector<std::uintptr_t> probes(kThreads);
  std::latch allocated(kThreads), looked(1);
  std::vector<platform::Thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    auto t = platform::start_thread("frames", {.stack_size = platform::kEvalStackSize, .frame_heap = true},
                                    [&, i] {
                                      void* p = std::malloc(64);
                                      probes[i] = reinterpret_cast<std::uintptr_t>(p);
                                      allocated.count_down();
                                      looked.wait();  // alive until the last one has been looked at
                                      std::free(p);
                                    });
    if (!t) std::exit(2);
    threads.push_back(std::move(t).value());
  }
  allocated.wait();
  int advised = 0, unadvised = 0;
  for (std::uintptr_t p : probes) {
    if (qm_test::mapping_of(p).name == "[heap]") continue;  // the main arena: never advised
    ++(advised_for_huge_pages(p) ? advised : unadvised);
  }
  const std::size_t heaps = platform::frame_heaps_looked_at();
  looked.count_down();
  for (platform::Thread& t : threads) t.join();
  std::fprintf(stderr, "heaps looked at %zu, advised %d, not advised %d\n", heaps, advised, unadvised);
  // Four arenas, each in one heap (a few more should one have grown).
  std::exit(heaps >= 1 && heaps <= 8 && advised > 0 && unadvised == 0 ? 0 : 1);
}

TEST(Allocator, APoolOfManyThreadsLooksAtEachHeapOnce) {
  if (const char* why = huge_page_advice_untestable()) GTEST_SKIP() << why;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(a_pool_looks_at_each_heap_once(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
