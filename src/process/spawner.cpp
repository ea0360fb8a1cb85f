#include "process/spawner.hpp"

#include <signal.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "common/os_error.hpp"
#include "platform/service_thread.hpp"

namespace process {

namespace {

common::Result<pid_t> clone_on(const ChildPlan& plan, char* stack, bool* at_exec) {
  int error = 0;
  const pid_t pid = clone_child(plan, stack, kChildStack, &error, at_exec);
  if (pid < 0) return common::os_error(error);
  return pid;
}

// The one thread that clones every child (a service of its own, started on
// first use and never stopped). Callers hand it a request and wait for its
// answer.
class Spawner {
 public:
  static constexpr const char* kThreadName = "child-spawner";

  common::Result<pid_t> clone_here(const ChildPlan& plan, bool* at_exec) {
    Request request{&plan, at_exec};
    std::unique_lock lock(mutex_);
    queue_.push_back(&request);
    wake_.notify_one();
    answered_.wait(lock, [&] { return request.done; });
    return std::move(request.result);
  }

  // The children start with every signal blocked, as this thread has them
  // (service_thread.hpp), and unblock them themselves.
  void run() {
    for (;;) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return !queue_.empty(); });
      Request* request = queue_.front();
      queue_.pop_front();
      lock.unlock();
      common::Result<pid_t> result = clone_on(*request->plan, stack_.get(), request->at_exec);
      lock.lock();
      request->result = std::move(result);
      request->done = true;
      answered_.notify_all();
    }
  }

 private:
  struct Request {
    const ChildPlan* plan;
    bool* at_exec;
    common::Result<pid_t> result = pid_t{-1};
    bool done = false;
  };

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable answered_;
  std::deque<Request*> queue_;
  // One child is cloned at a time, so one stack serves them all.
  std::unique_ptr<char[]> stack_ = std::make_unique<char[]>(kChildStack);
};

}  // namespace

common::Result<pid_t> start_child(const ChildPlan& plan, bool* at_exec) {
  // In a worker forked from this process the thread is not there: the
  // start fails at once rather than wait for it.
  QM_TRY(Spawner * spawner, platform::service<Spawner>());
  if (spawner) return spawner->clone_here(plan, at_exec);
  // Without the long-lived thread there is no parent-death signal: one tied
  // to this thread would kill the child when the thread ends. Signals stay
  // blocked until the child has reset what it must.
  ChildPlan without_death_signal = plan;
  without_death_signal.death_signal = 0;
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  auto stack = std::make_unique<char[]>(kChildStack);
  common::Result<pid_t> result = clone_on(without_death_signal, stack.get(), at_exec);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return result;
}

}  // namespace process
