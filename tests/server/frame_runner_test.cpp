// The one runner of frame jobs, on a run's own pool (exactly N threads, the
// caller renders nothing) and on the process-wide pool: the first failure
// stops the run and the earliest failing index wins, a flag from outside
// stops it at once however long the list, and every success is reported;
// and the pool size rule of the batch commands.

#include "server/render/frame_runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/thread.hpp"
#include "server/render/frame_budget.hpp"
#include "server/render/frame_job.hpp"
#include "server/render/render_frames.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"

namespace {

using server::FrameRunEnd;
using server::FrameRunOptions;
using server::run_frame_jobs;

// The two places a run's jobs can go.
struct Where {
  const char* name;
  std::optional<std::size_t> own_threads;
};
const Where kBothPools[] = {{"own pool of 4", 4}, {"process-wide pool", std::nullopt}};

TEST(FrameRunner, OwnPoolRunsEveryIndexOnExactlyNThreadsNeverTheCaller) {
  constexpr std::size_t kThreads = 5;
  // The first kThreads jobs wait for each other: they can only all finish if
  // kThreads threads run them at once.
  std::mutex mu;
  std::condition_variable cv;
  std::size_t arrived = 0;
  std::set<std::thread::id> ids;
  std::set<std::string> names;
  std::vector<std::atomic<int>> runs(200);
  const auto caller = std::this_thread::get_id();
  bool caller_ran = false;
  auto done = run_frame_jobs(
      runs.size(),
      [&](std::uint64_t i) -> common::Status {
        runs[i].fetch_add(1);
        std::unique_lock lock(mu);
        ids.insert(std::this_thread::get_id());
        names.insert(platform::current_thread_name());
        if (std::this_thread::get_id() == caller) caller_ran = true;
        if (i < kThreads) {
          ++arrived;
          cv.notify_all();
          if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived == kThreads; }))
            return common::Error("fewer threads than asked for");
        }
        return {};
      },
      {.own_threads = kThreads});
  ASSERT_TRUE(done.ok()) << done.error().message;
  EXPECT_EQ(*done, FrameRunEnd::Finished);
  EXPECT_EQ(ids.size(), kThreads);
  EXPECT_EQ(names, std::set<std::string>{server::kOwnPoolThreadName});
  EXPECT_FALSE(caller_ran);
  for (auto& r : runs) EXPECT_EQ(r.load(), 1);

  // Another run gets a pool of its own.
  std::atomic<int> second{0};
  auto again = run_frame_jobs(10,
                              [&](std::uint64_t) -> common::Status {
                                ++second;
                                return {};
                              },
                              {.own_threads = kThreads});
  EXPECT_TRUE(again.ok());
  EXPECT_EQ(second.load(), 10);
  auto none = run_frame_jobs(0, [](std::uint64_t) -> common::Status { return {}; }, {.own_threads = 0});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, FrameRunEnd::Finished);
}

TEST(FrameRunner, EveryIndexRunsOnceAndEverySuccessIsReported) {
  for (const Where& where : kBothPools) {
    SCOPED_TRACE(where.name);
    std::vector<std::atomic<int>> runs(500), reported(500);
    auto done = run_frame_jobs(
        runs.size(),
        [&](std::uint64_t i) -> common::Status {
          runs[i].fetch_add(1);
          return {};
        },
        {.own_threads = where.own_threads, .on_done = [&](std::uint64_t i) { reported[i].fetch_add(1); }});
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_EQ(*done, FrameRunEnd::Finished);
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].load(), 1) << i;
      EXPECT_EQ(reported[i].load(), 1) << i;
    }
  }
}

TEST(FrameRunner, TheEarliestFailureWinsAndLaterJobsAreNotStarted) {
  for (const Where& where : kBothPools) {
    SCOPED_TRACE(where.name);
    // Index 3 fails late, index 7 fails at once: 7 sets the stop flag first,
    // but 3 was already running and is the earlier entry.
    std::atomic<std::uint64_t> started{0}, reported{0};
    auto done =
        run_frame_jobs(100000,
                       [&](std::uint64_t i) -> common::Status {
                         ++started;
                         if (i == 3) {
                           std::this_thread::sleep_for(std::chrono::milliseconds(100));
                           return common::Error("frame 3 failed");
                         }
                         if (i == 7) return common::Error("frame 7 failed");
                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                         return {};
                       },
                       {.own_threads = where.own_threads, .on_done = [&](std::uint64_t) { ++reported; }});
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message, "frame 3 failed");
    EXPECT_LT(started.load(), 1000u);
    EXPECT_LE(reported.load(), started.load() - 2);  // the failures are not reported
  }
}

TEST(FrameRunner, OneThreadRunsTheListInOrderAndStopsAtTheFailure) {
  std::vector<std::uint64_t> order;
  auto done = run_frame_jobs(10,
                             [&](std::uint64_t i) -> common::Status {
                               order.push_back(i);
                               if (i == 4) return common::Error("stop");
                               return {};
                             },
                             {.own_threads = 1});
  EXPECT_FALSE(done.ok());
  EXPECT_EQ(order, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
}

TEST(FrameRunner, AnExceptionEndsTheRunAndReachesTheCaller) {
  for (const Where& where : kBothPools) {
    SCOPED_TRACE(where.name);
    std::atomic<std::uint64_t> started{0};
    EXPECT_THROW(
        {
          (void)run_frame_jobs(100000,
                               [&](std::uint64_t i) -> common::Status {
                                 ++started;
                                 if (i == 5) throw std::runtime_error("boom");
                                 std::this_thread::sleep_for(std::chrono::microseconds(200));
                                 return {};
                               },
                               {.own_threads = where.own_threads});
        },
        std::runtime_error);
    EXPECT_LT(started.load(), 1000u);
  }
}

// A flag from outside: before it is seen every job runs in list order (one
// thread), after it none starts, and the run ends as soon as the running
// jobs have, even with nearly 2^64 entries left: nothing walks through them.
TEST(FrameRunner, AStopFlagEndsTheRunAtOnceHoweverLongTheList) {
  for (const Where& where : kBothPools) {
    SCOPED_TRACE(where.name);
    struct Shared {
      std::atomic<bool> stop{false};
      std::atomic<std::uint64_t> started{0};
      std::promise<common::Result<FrameRunEnd>> outcome;
    };
    auto shared = std::make_shared<Shared>();
    std::future<common::Result<FrameRunEnd>> ended = shared->outcome.get_future();
    std::thread([shared, where] {
      auto job = [&](std::uint64_t) -> common::Status {
        if (++shared->started == 10) shared->stop = true;
        return {};
      };
      shared->outcome.set_value(
          run_frame_jobs(UINT64_MAX, job, {.own_threads = where.own_threads, .stop_flags = {&shared->stop}}));
    }).detach();
    // A run that walked the list would never end; one that stops ends with
    // the jobs that were running when the flag was set.
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    common::Result<FrameRunEnd> end = ended.get();
    ASSERT_TRUE(end.ok()) << end.error().message;
    EXPECT_EQ(*end, FrameRunEnd::Stopped);
    // At most one more job per thread had passed the flag already.
    const std::uint64_t threads = std::max<std::uint64_t>(4, std::thread::hardware_concurrency());
    EXPECT_GE(shared->started.load(), 10u);
    EXPECT_LE(shared->started.load(), 10u + threads);
  }

  // A flag set before the run: no job at all.
  const std::atomic<bool> set{true};
  std::atomic<int> ran{0};
  for (const Where& where : kBothPools) {
    auto end = run_frame_jobs(5,
                              [&](std::uint64_t) -> common::Status {
                                ++ran;
                                return {};
                              },
                              {.own_threads = where.own_threads, .stop_flags = {&set}});
    ASSERT_TRUE(end.ok());
    EXPECT_EQ(*end, FrameRunEnd::Stopped) << where.name;
  }
  EXPECT_EQ(ran.load(), 0);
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
// alone, and requests are served in order. A request is in line once the
// budget logs that it waits.
TEST(FrameByteBudget, LeasesWaitForRoomInOrder) {
  using namespace std::chrono_literals;
  const qm_test::LogCapture log("server::render=debug");
  const std::string waits = "frame waits for the pixmap budget";
  server::ByteBudget budget(100);
  auto a = budget.acquire(60);
  auto b = budget.acquire(40);  // fits beside a
  EXPECT_EQ(budget.in_use(), 100u);
  EXPECT_EQ(log.count(waits), 0u);
  auto big = std::async(std::launch::async, [&] { return budget.acquire(250); });
  ASSERT_TRUE(log.wait_for_count(waits + " bytes=250 in_use=100 ahead=0", 1));
  EXPECT_EQ(big.wait_for(0s), std::future_status::timeout);
  // Queued behind `big`, a small request waits too, though it would fit.
  a.release();
  auto small = std::async(std::launch::async, [&] { return budget.acquire(10); });
  ASSERT_TRUE(log.wait_for_count(waits + " bytes=10 in_use=40 ahead=1", 1));
  EXPECT_EQ(small.wait_for(0s), std::future_status::timeout);
  b.release();
  ASSERT_EQ(big.wait_for(qm_test::kWaitLimit), std::future_status::ready);
  {
    auto lone = big.get();  // runs alone, over the capacity
    EXPECT_EQ(budget.in_use(), 250u);
    EXPECT_EQ(small.wait_for(50ms), std::future_status::timeout);
  }
  ASSERT_EQ(small.wait_for(qm_test::kWaitLimit), std::future_status::ready);
  auto s = small.get();
  EXPECT_EQ(budget.in_use(), 10u);
  s.release();
  EXPECT_EQ(budget.in_use(), 0u);
  EXPECT_EQ(log.count(waits), 2u);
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
