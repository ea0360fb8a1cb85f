// The process's malloc settings: a thread's arena starts with the top pad's
// room in one step instead of growing a page (and an mprotect call) at a
// time.

#include "platform/allocator.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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

}  // namespace
