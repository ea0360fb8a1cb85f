// Process-wide services: one object, made at the first use, served by one
// thread of its own that is named and takes no signals; none at all when it
// cannot be prepared.

#include "platform/service_thread.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/thread.hpp"
#include "support/eventually.hpp"

namespace {

std::atomic<int> g_made{0};

// Notes what its thread sees, then waits for good, as a service does.
class Watchful {
 public:
  static constexpr const char* kThreadName = "test-service";

  Watchful() { ++g_made; }

  void run() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    {
      std::lock_guard lock(mutex_);
      name_ = platform::current_thread_name();
      int_blocked_ = sigismember(&mask, SIGINT) == 1;
      term_blocked_ = sigismember(&mask, SIGTERM) == 1;
      ran_ = true;
    }
    std::unique_lock lock(mutex_);
    forever_.wait(lock, [] { return false; });
  }

  bool ran() {
    std::lock_guard lock(mutex_);
    return ran_;
  }

  std::mutex mutex_;
  std::condition_variable forever_;
  std::string name_;
  bool int_blocked_ = false;
  bool term_blocked_ = false;
  bool ran_ = false;
};

std::atomic<int> g_runs_unprepared{0};

class Unpreparable {
 public:
  static constexpr const char* kThreadName = "test-unprepared";
  bool prepare() { return false; }
  void run() { ++g_runs_unprepared; }
};

TEST(Service, OneObjectServedByOneNamedThreadThatTakesNoSignals) {
  Watchful* first = platform::service<Watchful>();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(platform::service<Watchful>(), first);
  EXPECT_EQ(g_made.load(), 1);
  ASSERT_TRUE(qm_test::eventually([&] { return first->ran(); }));
  std::lock_guard lock(first->mutex_);
  EXPECT_EQ(first->name_, "test-service");
  EXPECT_TRUE(first->int_blocked_);
  EXPECT_TRUE(first->term_blocked_);
}

TEST(Service, NoneWhenItCannotBePreparedAndItsWorkNeverRuns) {
  EXPECT_EQ(platform::service<Unpreparable>(), nullptr);
  EXPECT_EQ(platform::service<Unpreparable>(), nullptr);
  EXPECT_EQ(g_runs_unprepared.load(), 0);
}

}  // namespace
