// The idle trim of the heaps that preview jobs leave behind: never while a
// job runs, once after the last one has ended, and what is kept for the
// next frame first.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/allocator.hpp"
#include "support/eventually.hpp"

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
