// Joinable tasks: joining, cancelling from another task, failures.

#include "server/runtime/task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <stdexcept>

#include "server/runtime/runtime.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Spawns the coroutine on the runtime's workers and waits up to 60 s. On a timeout the ASSERT
// returns before get(), so a hung task fails the test instead of blocking it. Otherwise get()
// rethrows anything the task threw.
void run_on_workers(server::Runtime& rt, asio::awaitable<void> task) {
  std::future<void> done = asio::co_spawn(rt.executor(), std::move(task), asio::use_future);
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready) << "the task did not finish";
  done.get();
}

// build() reports failure as a result; it is turned into an exception so the test stops at once.
// Four worker threads let tasks and their cancellation run on different threads.
std::unique_ptr<server::Runtime> make_runtime() {
  auto rt = server::Runtime::build({.worker_threads = 4});
  if (!rt.ok()) throw std::runtime_error(rt.error().message);
  return std::move(rt).value();
}

// stage shows how far the task got: 1 once the timer is armed, 2 only if the wait completed. With
// use_awaitable a cancelled wait throws out of async_wait, so a cancelled task leaves stage at 0
// or 1.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d, std::atomic<int>& stage) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  stage = 1;
  co_await timer.async_wait(asio::use_awaitable);
  stage = 2;
}

TEST(JoinHandle, JoinWaitsForTheEndAndCancelStopsAWait) {
  auto rt = make_runtime();
  run_on_workers(*rt, [&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    std::atomic<int> quick{0};
    server::JoinHandle a = server::spawn_joinable(ex, sleep_for(1ms, quick));
    common::Status joined = co_await a.join();
    EXPECT_TRUE(joined.ok());
    EXPECT_EQ(quick, 2);
    EXPECT_TRUE(a.finished());
    a.cancel();  // ended: nothing to do
    // A second join of an ended task gives the same ok status again, so join can be repeated.
    common::Status again = co_await a.join();
    EXPECT_TRUE(again.ok());

    // A task that would wait for an hour ends at once when cancelled, and
    // two tasks may join it.
    std::atomic<int> slow{0};
    server::JoinHandle b = server::spawn_joinable(ex, sleep_for(1h, slow));
    // The handle is a parameter of a captureless coroutine lambda, so it is copied into the
    // coroutine frame and outlives the temporary lambda. This makes b joined by two tasks at once.
    server::JoinHandle watcher = server::spawn_joinable(
        ex, [](server::JoinHandle h) -> asio::awaitable<void> { (void)co_await h.join(); }(b));
    // The one-hour timer means only this cancel can end b within the test's 60 s.
    b.cancel();
    common::Status cancelled = co_await b.join();
    EXPECT_TRUE(cancelled.ok());  // an end through cancellation is no failure
    EXPECT_NE(slow, 2);
    common::Status joined_too = co_await watcher.join();
    EXPECT_TRUE(joined_too.ok());
  }());
}

TEST(JoinHandle, CancelReachesATaskWaitingOnAChannelFromAnyThread) {
  auto rt = make_runtime();
  run_on_workers(*rt, [&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    // Repeated 200 times to give races between the foreign thread's cancel and the task's start a
    // chance to show.
    for (int i = 0; i < 200; ++i) {
      // A full channel: the send waits, as a reader's does on a slow client.
      auto channel =
          std::make_shared<asio::experimental::concurrent_channel<void(boost::system::error_code, int)>>(ex,
                                                                                                         1);
      // This fills the channel's single slot, so send_forever's very first async_send already
      // waits.
      channel->try_send(boost::system::error_code{}, 0);
      auto send_forever = [](auto ch) -> asio::awaitable<void> {
        for (;;) co_await ch->async_send(boost::system::error_code{}, 1, asio::use_awaitable);
      };
      server::JoinHandle h = server::spawn_joinable(ex, send_forever(channel));
      // The cancel comes from a plain thread outside the runtime. That thread is joined before
      // h.join(), so the cancel has been issued by then.
      std::thread([h] { h.cancel(); }).join();
      common::Status ended = co_await h.join();
      EXPECT_TRUE(ended.ok());
    }
  }());
}

TEST(JoinHandle, AnExceptionIsTheJoinsError) {
  auto rt = make_runtime();
  run_on_workers(*rt, [&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto fail = []() -> asio::awaitable<void> {
      // The post makes the throw happen after the task has been resumed on the executor, not while
      // it is being spawned.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      throw std::runtime_error("broken reader");
    };
    server::JoinHandle h = server::spawn_joinable(ex, fail());
    // The exception's what() text becomes the error message of the joined status.
    common::Status joined = co_await h.join();
    EXPECT_FALSE(joined.ok());
    if (!joined) {
      EXPECT_EQ(joined.error().message, "broken reader");
    }
  }());
}

}  // namespace
