// The per-run frame pool: exactly N threads, the caller renders nothing, the
// first failure stops the run and the earliest failing index wins; and the
// pool size rule of the batch commands.

#include "server/render/frame_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "server/render/frame_budget.hpp"
#include "server/render/render_frames.hpp"

namespace {

using server::FramePool;

std::unique_ptr<FramePool> make_pool(std::size_t n) {
  auto pool = FramePool::create(n);
  EXPECT_TRUE(pool.ok());
  return std::move(pool).value();
}

TEST(FramePool, RunsEveryIndexOnExactlyNThreadsNeverTheCaller) {
  constexpr std::size_t kThreads = 5;
  auto pool = make_pool(kThreads);
  EXPECT_EQ(pool->size(), kThreads);

  // The first kThreads jobs wait for each other: they can only all finish if
  // kThreads threads run them at once.
  std::mutex mu;
  std::condition_variable cv;
  std::size_t arrived = 0;
  std::set<std::thread::id> ids;
  std::vector<std::atomic<int>> runs(200);
  const auto caller = std::this_thread::get_id();
  bool caller_ran = false;
  common::Status done = pool->for_each_until_failure(runs.size(), [&](std::uint64_t i) -> common::Status {
    runs[i].fetch_add(1);
    std::unique_lock lock(mu);
    ids.insert(std::this_thread::get_id());
    if (std::this_thread::get_id() == caller) caller_ran = true;
    if (i < kThreads) {
      ++arrived;
      cv.notify_all();
      if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived == kThreads; }))
        return common::Error("fewer threads than asked for");
    }
    return {};
  });
  EXPECT_TRUE(done.ok()) << done.error().message;
  EXPECT_EQ(ids.size(), kThreads);
  EXPECT_FALSE(caller_ran);
  for (auto& r : runs) EXPECT_EQ(r.load(), 1);

  // The pool serves another run.
  std::atomic<int> second{0};
  EXPECT_TRUE(pool->for_each_until_failure(10,
                                           [&](std::uint64_t) -> common::Status {
                                             ++second;
                                             return {};
                                           })
                  .ok());
  EXPECT_EQ(second.load(), 10);
  EXPECT_TRUE(pool->for_each_until_failure(0, [](std::uint64_t) -> common::Status { return {}; }).ok());
}

TEST(FramePool, TheEarliestFailureWinsAndLaterJobsAreNotStarted) {
  auto pool = make_pool(4);
  // Index 3 fails late, index 7 fails at once: 7 sets the stop flag first,
  // but 3 was already running and is the earlier entry.
  std::atomic<std::uint64_t> started{0};
  common::Status done = pool->for_each_until_failure(100000, [&](std::uint64_t i) -> common::Status {
    ++started;
    if (i == 3) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return common::Error("frame 3 failed");
    }
    if (i == 7) return common::Error("frame 7 failed");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return {};
  });
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().message, "frame 3 failed");
  EXPECT_LT(started.load(), 1000u);
}

TEST(FramePool, OneThreadRunsTheListInOrderAndStopsAtTheFailure) {
  auto pool = make_pool(1);
  std::vector<std::uint64_t> order;
  common::Status done = pool->for_each_until_failure(10, [&](std::uint64_t i) -> common::Status {
    order.push_back(i);
    if (i == 4) return common::Error("stop");
    return {};
  });
  EXPECT_FALSE(done.ok());
  EXPECT_EQ(order, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
}

TEST(FramePool, AnExceptionEndsTheRunAndReachesTheCaller) {
  auto pool = make_pool(3);
  EXPECT_THROW(
      {
        (void)pool->for_each_until_failure(50, [](std::uint64_t i) -> common::Status {
          if (i == 5) throw std::runtime_error("boom");
          return {};
        });
      },
      std::runtime_error);
  EXPECT_TRUE(pool->for_each_until_failure(5, [](std::uint64_t) -> common::Status { return {}; }).ok());
}

TEST(RenderPoolSize, ThreadsThenVariableThenProcessors) {
  struct Case {
    std::optional<std::uint64_t> threads;
    const char* env;
    std::size_t want;
  };
  const Case cases[] = {
      {3, nullptr, 3},
      {3, "7", 3},
      {0, "7", 7},  // 0 is as if absent
      {std::nullopt, "7", 7},
      {std::nullopt, "+2", 2},
      {std::nullopt, "0", 8},  // 0: the processor count
      {std::nullopt, "x", 8},  // not a number
      {std::nullopt, " 4", 8},
      {std::nullopt, "", 8},
      {std::nullopt, "99999999999999999999", 8},
      {std::nullopt, nullptr, 8},
      {100000, nullptr, 65535},  // capped
      {std::nullopt, "70000", 65535},
      {UINT64_MAX, nullptr, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    EXPECT_EQ(server::render_pool_size(c.threads, c.env, 8), c.want);
  }
}

// The pool's byte budget: leases that fit run together, one that does not
// waits until enough is given back, one larger than the whole budget runs
// alone, and requests are served in order.
TEST(FrameByteBudget, LeasesWaitForRoomInOrder) {
  using namespace std::chrono_literals;
  server::ByteBudget budget(100);
  auto a = budget.acquire(60);
  auto b = budget.acquire(40);  // fits beside a
  EXPECT_EQ(budget.in_use(), 100u);
  auto big = std::async(std::launch::async, [&] { return budget.acquire(250); });
  EXPECT_EQ(big.wait_for(50ms), std::future_status::timeout);
  // Queued behind `big`, a small request waits too, though it would fit.
  a.release();
  auto small = std::async(std::launch::async, [&] { return budget.acquire(10); });
  EXPECT_EQ(small.wait_for(50ms), std::future_status::timeout);
  b.release();
  ASSERT_EQ(big.wait_for(10s), std::future_status::ready);
  {
    auto lone = big.get();  // runs alone, over the capacity
    EXPECT_EQ(budget.in_use(), 250u);
    EXPECT_EQ(small.wait_for(50ms), std::future_status::timeout);
  }
  ASSERT_EQ(small.wait_for(10s), std::future_status::ready);
  auto s = small.get();
  EXPECT_EQ(budget.in_use(), 10u);
  s.release();
  EXPECT_EQ(budget.in_use(), 0u);
}

TEST(FrameList, ListAsGivenOrTheWholeRange) {
  const server::FrameList listed(std::vector<std::uint32_t>{3, 1, 3}, 100);
  EXPECT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0], 3u);
  EXPECT_EQ(listed[2], 3u);
  const server::FrameList all(std::nullopt, 4294967295u);  // never spelled out
  EXPECT_EQ(all.size(), 4294967295u);
  EXPECT_EQ(all[4294967294u], 4294967294u);
  EXPECT_EQ(server::frame_file_name(42, ".png"), "frame42.png");
}

}  // namespace
