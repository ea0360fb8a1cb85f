// The registry of what drawing threads keep for their next frames: pools
// join when made and leave when their thread ends; those that lock are
// emptied at once, from any thread, the others by their own thread at its
// next frame; the kept buffers alone, or everything; a forked child keeps
// only the pools of the thread that forked and of no thread.

#include "renderer_core/base/thread_pools.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "renderer_core/render_context.hpp"

namespace {

using renderer_core::ThreadPool;
using renderer_core::ThreadPools;

// A pool that counts its emptyings and the thread each came on, and logs
// them in `log` (under `mu`).
struct CountingPool final : ThreadPool {
  CountingPool(Emptied how, bool kept, bool of_thread, std::string name,
               std::vector<std::string>* log = nullptr)
      : ThreadPool(how, kept, of_thread), name(std::move(name)), log(log) {
    join();
  }
  ~CountingPool() override { leave(); }
  void empty() override {
    std::lock_guard lock(mu);
    ++emptied;
    on = std::this_thread::get_id();
    if (log) log->push_back(name);
  }
  int count() const {
    std::lock_guard lock(mu);
    return emptied;
  }

  mutable std::mutex mu;
  int emptied = 0;
  std::thread::id on;
  std::string name;
  std::vector<std::string>* log;
};

// A thread that makes a pool, then does what it is told, one step at a time.
class PoolThread {
 public:
  explicit PoolThread(ThreadPool::Emptied how, bool kept = false)
      : thread_([this, how, kept] {
          CountingPool pool(how, kept, true, "thread");
          std::unique_lock lock(mu_);
          pool_ = &pool;
          cv_.notify_all();
          for (;;) {
            cv_.wait(lock, [&] { return step_ != Step::none; });
            const Step step = step_;
            step_ = Step::none;
            if (step == Step::end) break;
            lock.unlock();
            ThreadPools::process().begin_frame();
            lock.lock();
            ++frames_;
            cv_.notify_all();
          }
          pool_ = nullptr;
        }) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return pool_ != nullptr; });
  }
  ~PoolThread() {
    tell(Step::end);
    thread_.join();
  }

  // Runs begin_frame on the thread and waits for it.
  void begin_frame() {
    std::unique_lock lock(mu_);
    const int done = frames_;
    step_ = Step::frame;
    cv_.notify_all();
    cv_.wait(lock, [&] { return frames_ > done; });
  }
  CountingPool& pool() { return *pool_; }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  enum class Step { none, frame, end };
  void tell(Step step) {
    std::lock_guard lock(mu_);
    step_ = step;
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  CountingPool* pool_ = nullptr;
  Step step_ = Step::none;
  int frames_ = 0;
  std::thread thread_;
};

TEST(ThreadPools, APoolJoinsWhenMadeAndLeavesWhenItsThreadEnds) {
  const std::size_t before = ThreadPools::process().size();
  {
    PoolThread t(ThreadPool::Emptied::on_its_thread);
    EXPECT_EQ(ThreadPools::process().size(), before + 1);
  }
  EXPECT_EQ(ThreadPools::process().size(), before);
}

TEST(ThreadPools, ALockedPoolIsEmptiedAtOnceAnotherAtItsThreadsNextFrame) {
  PoolThread locked(ThreadPool::Emptied::at_once);
  PoolThread own(ThreadPool::Emptied::on_its_thread);
  ThreadPools::process().empty(ThreadPools::What::everything);
  EXPECT_EQ(locked.pool().count(), 1);
  EXPECT_EQ(locked.pool().on, std::this_thread::get_id()) << "by the thread that asked";
  EXPECT_EQ(own.pool().count(), 0) << "never by another thread";
  ThreadPools::process().begin_frame();  // this thread's frame: not its pools
  EXPECT_EQ(own.pool().count(), 0);
  own.begin_frame();
  EXPECT_EQ(own.pool().count(), 1);
  EXPECT_EQ(own.pool().on, own.id());
  own.begin_frame();
  EXPECT_EQ(own.pool().count(), 1) << "once per asking";
  // Asked twice before its frame: emptied once.
  ThreadPools::process().empty(ThreadPools::What::everything);
  ThreadPools::process().empty(ThreadPools::What::everything);
  own.begin_frame();
  EXPECT_EQ(own.pool().count(), 2);
}

TEST(ThreadPools, IdleEmptiesTheKeptBuffersAloneThreadsBeforeThoseOfNoThread) {
  std::vector<std::string> log;
  CountingPool shared(ThreadPool::Emptied::at_once, true, false, "shared", &log);
  CountingPool kept(ThreadPool::Emptied::at_once, true, true, "kept", &log);
  CountingPool other(ThreadPool::Emptied::at_once, false, true, "other", &log);
  renderer_core::RenderContext::idle();
  EXPECT_EQ(log, (std::vector<std::string>{"kept", "shared"}));
  ThreadPools::process().empty(ThreadPools::What::everything);
  EXPECT_EQ(other.count(), 1);
  EXPECT_EQ(kept.count(), 2);
}

// A worker process forked while other threads hold pools has none of those
// threads: their pools are never emptied there (their memory may be a new
// thread's), the forking thread's and those of no thread stay, and the
// child's own threads join and leave as anywhere.
TEST(ThreadPools, AForkedChildForgetsThePoolsOfTheThreadsItHasNot) {
  PoolThread other(ThreadPool::Emptied::at_once);
  CountingPool mine(ThreadPool::Emptied::at_once, false, true, "mine");
  CountingPool shared(ThreadPool::Emptied::at_once, true, false, "shared");
  const std::size_t before = ThreadPools::process().size();
  std::fflush(nullptr);  // nothing of the test's output twice
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int failed = 0;
    const std::size_t size = ThreadPools::process().size();
    if (size >= before) failed |= 1;
    ThreadPools::process().empty(ThreadPools::What::everything);
    if (other.pool().count() != 0) failed |= 2;
    if (mine.count() != 1 || shared.count() != 1) failed |= 4;
    {
      PoolThread child(ThreadPool::Emptied::at_once);
      if (ThreadPools::process().size() != size + 1) failed |= 8;
      ThreadPools::process().empty(ThreadPools::What::everything);
      if (child.pool().count() != 1) failed |= 16;
    }
    if (ThreadPools::process().size() != size) failed |= 32;
    ::_exit(failed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the other thread's pool kept, 2: emptied, 4: ours not emptied, "
                                       "8/32: a child's thread did not join/leave, 16: not emptied";
  EXPECT_EQ(ThreadPools::process().size(), before) << "the parent keeps them all";
}

}  // namespace
