// Process-wide services: one object, made at the first use, served by one
// thread of its own that is named and takes no signals; none at all when it
// cannot be prepared; a failure at once in a worker forked from the process
// whose thread serves it.

#include "platform/service_thread.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/thread.hpp"
#include "process/worker.hpp"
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

// First used in a forked worker, in the test below.
class FirstInAWorker {
 public:
  static constexpr const char* kThreadName = "test-in-worker";
  void run() {
    ran.store(true);
    for (;;) ::pause();
  }
  std::atomic<bool> ran{false};
};

TEST(Service, OneObjectServedByOneNamedThreadThatTakesNoSignals) {
  common::Result<Watchful*> made = platform::service<Watchful>();
  ASSERT_TRUE(made.ok()) << made.error().message;
  Watchful* first = *made;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(platform::service<Watchful>().value(), first);
  EXPECT_EQ(g_made.load(), 1);
  ASSERT_TRUE(qm_test::eventually([&] { return first->ran(); }));
  std::lock_guard lock(first->mutex_);
  EXPECT_EQ(first->name_, "test-service");
  EXPECT_TRUE(first->int_blocked_);
  EXPECT_TRUE(first->term_blocked_);
}

TEST(Service, NoneWhenItCannotBePreparedAndItsWorkNeverRuns) {
  for (int i = 0; i < 2; ++i) {
    common::Result<Unpreparable*> none = platform::service<Unpreparable>();
    ASSERT_TRUE(none.ok()) << none.error().message;
    EXPECT_EQ(*none, nullptr);
  }
  EXPECT_EQ(g_runs_unprepared.load(), 0);
}

// A worker forked from this process has the service's object but not its
// thread: asking for it fails at once, saying so, instead of handing out an
// object that nobody serves. A service first used in the worker is the
// worker's own, with a thread there.
TEST(Service, AForkedWorkerFailsAtOnceForAServiceOfItsParent) {
  common::Result<Watchful*> here = platform::service<Watchful>();
  ASSERT_TRUE(here.ok() && *here);
  ASSERT_TRUE(qm_test::eventually([&] { return (*here)->ran(); }));
  common::Result<process::Worker> worker = process::fork_worker([] {
    common::Result<Watchful*> parents = platform::service<Watchful>();
    if (parents.ok()) ::_exit(2);
    if (parents.error().message != "the test-service thread belongs to the process this one was forked from")
      ::_exit(3);
    common::Result<FirstInAWorker*> own = platform::service<FirstInAWorker>();
    if (!own.ok() || !*own) ::_exit(4);
    if (!qm_test::eventually([&] { return (*own)->ran.load(); })) ::_exit(5);
  });
  ASSERT_TRUE(worker.ok()) << worker.error().message;
  EXPECT_EQ(worker->wait(), (process::WorkerEnd{.signal = 0, .status = 0}))
      << "2: the parent's service handed out, 3: another message, 4/5: the worker's own service not started";
  EXPECT_TRUE(platform::service<Watchful>().ok());
}

}  // namespace
