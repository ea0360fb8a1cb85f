// Running out of stack on any thread of the runtime is reported and aborts
// the process. Each case runs the real process entry in a child process.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <cstdint>

#include "app/entry.hpp"
#include "server/runtime/blocking.hpp"
#include "server/runtime/runtime.hpp"
#include "server/runtime/worker_count.hpp"

namespace {

namespace asio = boost::asio;

volatile std::uint64_t g_depth = UINT64_MAX;  // not a constant: the recursion cannot be folded away

// Each level keeps a 512-byte frame and hands it to the callee, which reads it only at depth zero,
// so no frame can be dropped. Starting from UINT64_MAX, an 8 MiB stack runs out after about 16,000
// levels, long before depth reaches zero.
[[gnu::noinline]] int recurse(std::uint64_t depth, volatile char* caller) {
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  if (depth == 0) return caller ? caller[0] : 0;
  const int below = recurse(depth - 1, pad);
  asm volatile("" : : "r"(pad) : "memory");  // keeps the frame alive across the call
  return below + pad[0];
}

// Runs as the entry's body itself, so the recursion happens on the thread the report calls 'main'.
asio::awaitable<void> overflow_on_main() {
  recurse(g_depth, nullptr);
  co_return;
}

// Spawns the recursion onto the runtime's executor and awaits it, so it overflows a worker thread
// rather than main.
asio::awaitable<void> overflow_on_worker() {
  auto task = []() -> asio::awaitable<void> {
    recurse(g_depth, nullptr);
    co_return;
  };
  co_await asio::co_spawn(server::Runtime::current().executor(), task, asio::use_awaitable);
}

asio::awaitable<void> overflow_on_blocking_thread() {
  auto job = [] { return recurse(g_depth, nullptr); };
  co_await server::spawn_blocking(job);
}

// A fault that is not stack exhaustion. The test expects plain SIGSEGV and an empty stderr, so the
// overflow report must not fire for it.
asio::awaitable<void> null_write() {
  volatile int* null = nullptr;
  *null = 1;
  co_return;
}

void run_entry(app::AsyncMain body) {
  app::process_main(server::available_parallelism(), std::move(body));
}

class StackOverflowDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style re-runs the test binary for each death case rather than forking the
  // current process.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StackOverflowDeathTest, OnTheMainThread) {
  EXPECT_EXIT(run_entry(&overflow_on_main), ::testing::KilledBySignal(SIGABRT),
              "thread 'main' has overflowed its stack");
}

TEST_F(StackOverflowDeathTest, OnAWorkerThread) {
  EXPECT_EXIT(run_entry(&overflow_on_worker), ::testing::KilledBySignal(SIGABRT), "has overflowed its stack");
}

TEST_F(StackOverflowDeathTest, OnABlockingThread) {
  EXPECT_EXIT(run_entry(&overflow_on_blocking_thread), ::testing::KilledBySignal(SIGABRT),
              "has overflowed its stack");
}

TEST_F(StackOverflowDeathTest, OtherFaultsAreNotReportedAsOverflow) {
#if defined(__SANITIZE_ADDRESS__) || defined(QM_SANITIZE)
  GTEST_SKIP() << "the sanitizer runtime reports the fault itself";
#endif
  EXPECT_EXIT(run_entry(&null_write), ::testing::KilledBySignal(SIGSEGV), "^$");
}

}  // namespace
