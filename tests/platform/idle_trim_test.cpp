// The idle trim of the heaps that preview jobs leave behind: never while a
// job runs, once after the last one has ended, and what is kept for the
// next frame first; and the huge-page advice of the heaps, dropped once
// frame work stops.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/allocator.hpp"
#include "support/eventually.hpp"
#include "support/memory_maps.hpp"

namespace {

using platform::FrameMemoryUse;
using platform::idle_trim_count;
using platform::kIdleTrimDelay;

bool trims_reach(std::uint64_t count) {
  return qm_test::eventually([&] { return idle_trim_count() >= count; });
}

TEST(FrameMemoryUse, HeapsAreTrimmedOnceNoPreviewJobHasRunForAWhile) {
  const std::uint64_t before = idle_trim_count();
  {
    auto outer = std::make_unique<FrameMemoryUse>();
    // Jobs that start and end while another still runs trim nothing.
    std::vector<std::thread> jobs;
    for (int i = 0; i < 4; ++i) {
      jobs.emplace_back([] {
        FrameMemoryUse use;
        std::vector<char> frame(8 << 20, 'x');
        ASSERT_EQ(frame.back(), 'x');
      });
    }
    for (auto& t : jobs) t.join();
    std::this_thread::sleep_for(kIdleTrimDelay * 2);
    EXPECT_EQ(idle_trim_count(), before);
  }
  // The last one has ended: one trim follows, and no other until the
  // blocking threads have had time to end.
  ASSERT_TRUE(trims_reach(before + 1));
  std::this_thread::sleep_for(kIdleTrimDelay * 2);
  EXPECT_EQ(idle_trim_count(), before + 1);

  // A job that starts within the delay puts the trim off until it ends.
  { FrameMemoryUse first; }
  auto second = std::make_unique<FrameMemoryUse>();
  std::this_thread::sleep_for(kIdleTrimDelay * 2);
  EXPECT_EQ(idle_trim_count(), before + 1);
  second.reset();
  EXPECT_TRUE(trims_reach(before + 2));
}

// The flags smaps gives the mapping that holds `at`, each after a space
// and before one ("hg": advised for huge pages, "nh": advised against).
std::string mapping_flags(const void* at) {
  return qm_test::vm_flags(reinterpret_cast<std::uintptr_t>(at)) + " ";
}

// A mapping advised for huge pages, as the heaps of threads that draw
// frames are.
struct AdvisedMapping {
  static constexpr std::size_t kBytes = std::size_t{8} << 20;
  void* at = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  AdvisedMapping() {
    if (at != MAP_FAILED) ::madvise(at, kBytes, MADV_HUGEPAGE);
  }
  ~AdvisedMapping() {
    if (at != MAP_FAILED) ::munmap(at, kBytes);
  }
  AdvisedMapping(const AdvisedMapping&) = delete;
  AdvisedMapping& operator=(const AdvisedMapping&) = delete;
};

// The advice is dropped from every mapping that has it, and only there: a
// mapping without it is left as it was.
TEST(HugePageAdvice, IsDroppedFromTheMappingsThatHaveIt) {
  AdvisedMapping advised;
  ASSERT_NE(advised.at, MAP_FAILED);
  void* plain =
      ::mmap(nullptr, AdvisedMapping::kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(plain, MAP_FAILED);
  const std::string advised_flags = mapping_flags(advised.at);
  if (advised_flags.find(" hg ") == std::string::npos)
    GTEST_SKIP() << "no huge pages here: " << advised_flags;
  EXPECT_GE(platform::relax_huge_page_advice(), 1u);
  EXPECT_EQ(mapping_flags(advised.at).find(" hg "), std::string::npos) << mapping_flags(advised.at);
  EXPECT_NE(mapping_flags(advised.at).find(" nh "), std::string::npos) << mapping_flags(advised.at);
  EXPECT_EQ(mapping_flags(plain).find(" nh "), std::string::npos) << mapping_flags(plain);
  ::munmap(plain, AdvisedMapping::kBytes);
}

// Once frame work stops, the advice that threads drawing frames gave
// their heaps goes, so that the system's collector of huge pages cannot
// fill them up again.
TEST(FrameMemoryUse, HugePageAdviceIsDroppedOnceFrameWorkStops) {
  AdvisedMapping advised;
  ASSERT_NE(advised.at, MAP_FAILED);
  if (mapping_flags(advised.at).find(" hg ") == std::string::npos) GTEST_SKIP() << "no huge pages here";
  const std::uint64_t before = platform::huge_page_relax_count();
  { FrameMemoryUse use; }
  ASSERT_TRUE(qm_test::eventually([&] { return platform::huge_page_relax_count() > before; }));
  EXPECT_EQ(mapping_flags(advised.at).find(" hg "), std::string::npos) << mapping_flags(advised.at);
}

std::atomic<int> g_give_backs{0};
void count_give_back() {
  ++g_give_backs;
}

TEST(FrameMemoryUse, WhatIsKeptForTheNextFrameIsGivenBackAtEachIdleTrimOnce) {
  platform::give_back_when_idle(&count_give_back);
  platform::give_back_when_idle(&count_give_back);  // the same owner again
  const std::uint64_t before = idle_trim_count();
  { FrameMemoryUse use; }
  ASSERT_TRUE(trims_reach(before + 1));
  EXPECT_EQ(g_give_backs.load(), 1);
}

}  // namespace
