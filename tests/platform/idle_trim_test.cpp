// The idle trim of the heaps that preview jobs leave behind: never while a
// job runs, once after the last one has ended.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/allocator.hpp"

namespace {

using platform::FrameMemoryUse;
using platform::idle_trim_count;
using platform::kIdleTrimDelay;

// Waits until the trim count reaches `count`, up to a deadline far beyond
// the delay; false when it does not.
bool trims_reach(std::uint64_t count) {
  const auto deadline = std::chrono::steady_clock::now() + kIdleTrimDelay * 20;
  while (idle_trim_count() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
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

}  // namespace
