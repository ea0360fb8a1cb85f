/*
 * Tests the server runtime and its blocking pool. block_on runs a coroutine on the calling thread
 * while worker threads run spawned tasks, and spawn_blocking sends closures to a separate blocking
 * pool and resumes the caller with a result. QM_CO_TRY passes failures through coroutines, and the
 * worker count can come from an environment variable. Runtime tests build through make_runtime and
 * co_await inside block_on. Pool tests hold jobs at a known point with Latch and poll for outcomes
 * with eventually.
 */
#include "server/runtime/runtime.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "server/runtime/blocking.hpp"
#include "support/eventually.hpp"

namespace {

namespace asio = boost::asio;
using qm_test::eventually;
using server::BlockingJob;
using server::BlockingPool;
using server::Runtime;
using server::spawn_blocking;

// One-shot gate: open_ is never reset, so once opened every current and later wait returns at
// once.
class Latch {
 public:
  void open() {
    std::lock_guard lock(m_);
    // Setting the flag under the mutex means a waiter cannot check the predicate and then miss the
    // notify.
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_);
    // The predicate guards against spurious wakeups, and it returns at once if open() already ran.
    cv_.wait(lock, [&] { return open_; });
  }
  // False when it is still closed after `limit`.
  bool wait_for(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(m_);
    // Returns the predicate's value at the deadline, so a gate opened just as time runs out still
    // counts as open.
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Turns a failed build into an exception so the test fails loudly instead of using an empty
// pointer; two workers unless asked otherwise.
std::unique_ptr<Runtime> make_runtime(std::size_t workers = 2) {
  auto rt = Runtime::build({.worker_threads = workers});
  if (!rt.ok()) throw std::runtime_error(rt.error().message);
  return std::move(rt).value();
}

// With one worker, this checks four threads against each other: the body, where the body resumes
// after the blocking job, the blocking job and the spawned task.
TEST(Runtime, BlockOnRunsOnTheCallingThreadAndSpawnOnAWorker) {
  auto rt = make_runtime(1);
  EXPECT_EQ(rt->worker_count(), 1u);
  const auto main_id = std::this_thread::get_id();
  std::thread::id body_id, after_blocking_id, blocking_id, task_id;
  std::atomic<bool> task_ran{false};

  rt->block_on([&]() -> asio::awaitable<void> {
    body_id = std::this_thread::get_id();
    auto job = [&] {
      blocking_id = std::this_thread::get_id();
      return 7;
    };
    // The job is named and moved in, the way every job in this file is passed.
    auto r = co_await spawn_blocking(std::move(job));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(*r, 7);
    after_blocking_id = std::this_thread::get_id();
    // A task spawned from the main thread runs on the worker.
    auto task = [&]() -> asio::awaitable<void> {
      task_id = std::this_thread::get_id();
      task_ran = true;
      co_return;
    };
    // use_awaitable makes the body wait for the task to finish, so task_ran and task_id are set
    // before block_on returns.
    co_await asio::co_spawn(rt->executor(), task, asio::use_awaitable);
  }());

  EXPECT_EQ(body_id, main_id);
  EXPECT_EQ(after_blocking_id, main_id);
  EXPECT_NE(blocking_id, main_id);
  EXPECT_TRUE(task_ran);
  EXPECT_NE(task_id, main_id);
  // The worker that ran the task is not the blocking job's thread, so the blocking pool is
  // separate from the runtime's workers.
  EXPECT_NE(task_id, blocking_id);
}

// The main thread stays inside a synchronous poll without yielding, so the task can only run if
// the worker drives it independently of block_on's thread.
TEST(Runtime, BlockedMainThreadDoesNotStopTheWorker) {
  auto rt = make_runtime(1);
  std::atomic<bool> ran{false};
  // The task's lambda outlives the task: a coroutine lambda's captures live
  // in the lambda object, not in the coroutine frame.
  auto task = [&]() -> asio::awaitable<void> {
    ran = true;
    co_return;
  };
  rt->block_on([&]() -> asio::awaitable<void> {
    server::spawn(task());
    // The main thread blocks (as the player's window loop does).
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
    co_return;
  }());
}

// spawn is given the lambda itself rather than a started coroutine, so it has to keep the lambda,
// and thus its captured string, alive while the task runs.
TEST(Runtime, SpawnKeepsALambdasCapturesAlive) {
  auto rt = make_runtime(2);
  std::atomic<std::size_t> seen{0};
  rt->block_on([&]() -> asio::awaitable<void> {
    {
      std::string owned(64, 'q');
      // owned is copied into the task lambda and again into the blocking job, so each copy
      // measures 64 and seen reaches 64 + 64 = 128.
      server::spawn([owned, &seen]() -> asio::awaitable<void> {
        auto job = [owned] { return owned.size(); };
        auto size = co_await spawn_blocking(std::move(job));
        seen = size.value() + owned.size();
      });
    }  // the caller's copy is gone; the task still has its own
    EXPECT_TRUE(eventually([&] { return seen.load() == 128; }));
    co_return;
  }());
}

TEST(SpawnBlocking, ResultsAndAbnormalEnds) {
  auto rt = make_runtime();
  rt->block_on([&]() -> asio::awaitable<void> {
    // A named job whose closure owns heap memory (see blocking.hpp on why
    // it is named).
    const std::string captured(100, 'x');
    auto measure = [captured] { return captured.size(); };
    auto size = co_await spawn_blocking(std::move(measure));
    EXPECT_EQ(size.value(), 100u);

    auto empty = [] {};
    auto nothing = co_await spawn_blocking(std::move(empty));
    EXPECT_TRUE(nothing.ok());

    // A thrown exception becomes an error whose message is the exception's text and whose kind is
    // ended_abnormally.
    auto boom = []() -> int { throw std::runtime_error("boom"); };
    auto thrown = co_await spawn_blocking(std::move(boom));
    EXPECT_FALSE(thrown.ok());
    if (!thrown.ok()) {
      EXPECT_EQ(thrown.error().message, "boom");
      EXPECT_EQ(thrown.error().kind, common::ErrorKind::ended_abnormally);
    }

    // A job that returns a result gives it as it is: its own error (with
    // its kind), its abnormal end and its value each come back as one
    // result.
    auto inner = [] { return common::Result<int>(common::Error("inner", common::ErrorKind::not_found)); };
    // Assigning straight to Result<int> shows the job's own Result is not wrapped in another
    // Result.
    common::Result<int> flat_error = co_await spawn_blocking(std::move(inner));
    // The ternaries keep a failed check from reading error() on an ok result or dereferencing a
    // failed one.
    EXPECT_EQ(flat_error.ok() ? "" : flat_error.error().message, "inner");
    EXPECT_EQ(flat_error.ok() ? common::ErrorKind::other : flat_error.error().kind,
              common::ErrorKind::not_found);
    auto throws = []() -> common::Result<int> { throw std::runtime_error("boom"); };
    common::Result<int> flat_thrown = co_await spawn_blocking(std::move(throws));
    EXPECT_EQ(flat_thrown.ok() ? "" : flat_thrown.error().message, "boom");
    EXPECT_EQ(flat_thrown.ok() ? common::ErrorKind::other : flat_thrown.error().kind,
              common::ErrorKind::ended_abnormally);
    auto seven = [] { return common::Result<int>(7); };
    common::Result<int> flat_value = co_await spawn_blocking(std::move(seven));
    EXPECT_EQ(flat_value.ok() ? *flat_value : 0, 7);
    auto refused = [] { return common::Status(common::Error("refused")); };
    // A Status-returning job is flattened the same way.
    common::Status status = co_await spawn_blocking(std::move(refused));
    EXPECT_EQ(status.ok() ? "" : status.error().message, "refused");
  }());
}

// QM_CO_TRY passes a failure on from a coroutine and unwraps a value.
asio::awaitable<common::Result<int>> half(int v) {
  // Odd input fails with "odd"; even input is halved.
  if (v % 2 != 0) co_return common::Error("odd");
  co_return v / 2;
}

asio::awaitable<common::Result<int>> quarter(int v) {
  // Each QM_CO_TRY returns the failure at once or binds the value. quarter(8): half gives 4, then
  // 2. quarter(6): half gives 3, then half(3) fails with "odd".
  QM_CO_TRY(int h, co_await half(v));
  QM_CO_TRY(int q, co_await half(h));
  co_return q;
}

TEST(CoTry, PassesFailuresOnAndUnwrapsValues) {
  auto rt = make_runtime();
  rt->block_on([&]() -> asio::awaitable<void> {
    common::Result<int> two = co_await quarter(8);
    EXPECT_EQ(two.ok() ? *two : 0, 2);
    common::Result<int> odd = co_await quarter(6);
    EXPECT_EQ(odd.ok() ? "" : odd.error().message, "odd");
  }());
}

// Each task is co_spawned onto a worker and awaited before the loop goes on. Each task in turn
// awaits a blocking job that returns its index.
TEST(SpawnBlocking, ManyAtOnceFromWorkerTasks) {
  auto rt = make_runtime(4);
  std::atomic<int> sum{0};
  rt->block_on([&]() -> asio::awaitable<void> {
    for (int i = 1; i <= 50; ++i) {
      auto task = [&, i]() -> asio::awaitable<void> {
        auto value = [i] { return i; };
        auto r = co_await spawn_blocking(std::move(value));
        sum += r.value();
      };
      co_await asio::co_spawn(rt->executor(), task, asio::use_awaitable);
    }
  }());
  // 1 + 2 + … + 50 = 50 * 51 / 2 = 1275.
  EXPECT_EQ(sum, 50 * 51 / 2);
}

// Limit 3 with a long keep-alive: of five jobs held at the gate, three start on new threads and
// two queue. The queued two then run on the freed threads, so the count stays 3.
TEST(BlockingPool, GrowsToTheLimitThenQueues) {
  BlockingPool pool(3, std::chrono::seconds(30));
  Latch gate;
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < 5; ++i) {
    pool.submit(BlockingJob([&] {
      ++started;
      gate.wait();
      ++finished;
    }));
  }
  EXPECT_TRUE(eventually([&] { return started == 3; }));
  EXPECT_EQ(pool.thread_count(), 3u);
  gate.open();
  EXPECT_TRUE(eventually([&] { return finished == 5; }));
  EXPECT_EQ(pool.thread_count(), 3u);
}

// Keep-alive is 50 ms, so after four quick jobs every thread ends once idle that long. The job
// submitted after that still runs, so the pool must start a thread again.
TEST(BlockingPool, IdleThreadsEndAfterTheKeepAlive) {
  BlockingPool pool(8, std::chrono::milliseconds(50));
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i) pool.submit(BlockingJob([&] { ++done; }));
  EXPECT_TRUE(eventually([&] { return done == 4; }));
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
  // A later job starts a new thread.
  pool.submit(BlockingJob([&] { ++done; }));
  EXPECT_TRUE(eventually([&] { return done == 5; }));
}

// Each submit waits until the one thread is idle again, so the next job always finds it waiting.
// 21 jobs then run with one thread.
TEST(BlockingPool, IdleThreadIsReused) {
  BlockingPool pool(8, std::chrono::seconds(30));
  std::atomic<int> done{0};
  pool.submit(BlockingJob([&] { ++done; }));
  EXPECT_TRUE(eventually([&] { return pool.idle_count() == 1; }));
  for (int i = 0; i < 20; ++i) {
    pool.submit(BlockingJob([&] { ++done; }));
    EXPECT_TRUE(eventually([&] { return pool.idle_count() == 1; }));
  }
  EXPECT_EQ(done, 21);
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(BlockingPool, ShutdownWaitsForRunningJobsAndDropsQueuedOnes) {
  // With a limit of one thread, the first job occupies it and the second can only queue.
  BlockingPool pool(1, std::chrono::seconds(30));
  Latch gate;
  std::atomic<bool> first_started{false}, first_done{false}, second_ran{false};
  pool.submit(BlockingJob([&] {
    first_started = true;
    gate.wait();
    first_done = true;
  }));
  // The queued job's state goes when the shutdown drops it: only then is
  // the running one let go, so the shutdown is seen to wait for it. (A pool
  // that never dropped it would wait here for ever, were it not for the
  // opener's limit.)
  Latch dropped;
  // A shared_ptr holding null still calls its deleter when the last copy goes, so dropped opens
  // exactly when the queued job's closure is destroyed.
  std::shared_ptr<void> on_drop(nullptr, [&](void*) { dropped.open(); });
  // The job owns the only copy of on_drop, so its destruction is what fires the deleter.
  pool.submit(BlockingJob([&, on_drop = std::move(on_drop)] { second_ran = true; }));
  ASSERT_TRUE(eventually([&] { return first_started.load(); }));
  // The gate opens only after the drop, or after kWaitLimit, so shutdown must already be waiting
  // on the running job when it is let go.
  std::thread opener([&] {
    dropped.wait_for(qm_test::kWaitLimit);
    gate.open();
  });
  // Returns only once the running job has finished, which the check of first_done below relies on.
  pool.shutdown();
  EXPECT_TRUE(first_done);
  EXPECT_FALSE(second_ran);
  opener.join();
  // A job submitted after shutdown is not run.
  pool.submit(BlockingJob([&] { second_ran = true; }));  // dropped after shutdown
  EXPECT_FALSE(second_ran);
}

TEST(BlockingPool, AnIdlePoolShutsDownAtOnce) {
  // Idle threads are woken, not left to their keep-alive.
  BlockingPool pool(4, std::chrono::hours(1));
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i) pool.submit(BlockingJob([&] { ++done; }));
  ASSERT_TRUE(eventually([&] { return done == 4; }));
  pool.shutdown();
  EXPECT_EQ(pool.thread_count(), 0u);
}

class WorkerThreadsEnv : public ::testing::Test {
 protected:
  // Clearing the variable after each test keeps a value set here from leaking into later tests.
  void TearDown() override { unsetenv(server::kWorkerThreadsVar); }
};

TEST_F(WorkerThreadsEnv, ParsesTheVariable) {
  unsetenv(server::kWorkerThreadsVar);
  // With the variable unset, the count falls back to available_parallelism, which is at least one.
  EXPECT_EQ(server::worker_threads_from_env().value(), server::available_parallelism());
  EXPECT_GE(server::available_parallelism(), 1u);
  // A leading plus sign and leading zeros are accepted.
  for (auto [text, n] : {std::pair{"1", 1u}, {"+3", 3u}, {"007", 7u}}) {
    setenv(server::kWorkerThreadsVar, text, 1);
    auto r = server::worker_threads_from_env();
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(*r, n);
  }
  // A negative number is refused, with an error that quotes the raw text.
  setenv(server::kWorkerThreadsVar, "-2", 1);
  auto bad = server::worker_threads_from_env();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "invalid QUILLMOTE_WORKER_THREADS value \"-2\": not a decimal integer");
}

}  // namespace
