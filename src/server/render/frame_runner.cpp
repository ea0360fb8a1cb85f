#include "server/render/frame_runner.hpp"

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/thread.hpp"

namespace server {

namespace {

// One run's shared state. Every thread that works for the run calls
// `run_next` until it says there is nothing more to do.
class FrameRun {
 public:
  FrameRun(std::uint64_t count, const FrameJob& job, const FrameRunOptions& options)
      : count_(count), job_(job), options_(options) {}

  // Takes the next index and runs its job. False when no job is to run any
  // more: the list is done, a job failed, or a flag stopped the run.
  bool run_next() {
    if (stop_.load(std::memory_order_relaxed)) return false;
    const std::uint64_t i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= count_) return false;
    for (const std::atomic<bool>* flag : options_.stop_flags) {
      if (flag->load(std::memory_order_relaxed)) {
        stopped_.store(true, std::memory_order_relaxed);
        stop_.store(true, std::memory_order_relaxed);
        return false;
      }
    }
    try {
      common::Status done = job_(i);
      if (done.ok()) {
        if (options_.on_done) options_.on_done(i);
        return true;
      }
      stop_.store(true, std::memory_order_relaxed);
      std::lock_guard lock(mutex_);
      if (!failure_ || i < failed_index_) {
        failed_index_ = i;
        failure_ = std::move(done).error();
      }
    } catch (...) {
      stop_.store(true, std::memory_order_relaxed);
      std::lock_guard lock(mutex_);
      if (!exception_) exception_ = std::current_exception();
    }
    return false;
  }

  // Once every thread has stopped calling `run_next`.
  common::Result<FrameRunEnd> outcome() {
    if (exception_) std::rethrow_exception(exception_);
    if (failure_) return std::move(*failure_);
    return stopped_.load(std::memory_order_relaxed) ? FrameRunEnd::Stopped : FrameRunEnd::Finished;
  }

 private:
  const std::uint64_t count_;
  const FrameJob& job_;
  const FrameRunOptions& options_;
  std::atomic<std::uint64_t> next_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::uint64_t failed_index_ = 0;  // under mutex_
  std::optional<common::Error> failure_;
  std::exception_ptr exception_;
};

// A pool of exactly N threads for one run. The process-wide pool cannot be
// sized exactly per run (oneTBB caps its workers at the affinity mask), so
// a run that must have N threads builds one of these and drops it after.
class OwnPool {
 public:
  // Fails with the system's text when a thread cannot be started; the
  // ones already started are stopped.
  static common::Result<std::unique_ptr<OwnPool>> create(std::size_t threads, FrameRun& run) {
    std::unique_ptr<OwnPool> pool(new OwnPool());
    pool->run_ = &run;
    pool->threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
      auto started = platform::start_thread(kOwnPoolThreadName,
                                            {.stack_size = platform::kEvalStackSize, .frame_heap = true},
                                            [p = pool.get()] { p->work(); });
      // The destructor stops and joins the ones already started.
      if (!started) return std::move(started).error();
      pool->threads_.push_back(std::move(started).value());
    }
    return pool;
  }
  OwnPool(const OwnPool&) = delete;
  OwnPool& operator=(const OwnPool&) = delete;
  // Waits until every thread has run out of work (or, for a pool that was
  // never run, lets them end at once) and joins them.
  ~OwnPool() {
    {
      std::lock_guard lock(mutex_);
      if (gate_ == Gate::Closed) gate_ = Gate::Cancelled;
    }
    cv_.notify_all();
    for (platform::Thread& t : threads_) t.join();
  }

  // Lets every thread work for the run.
  void run() {
    {
      std::lock_guard lock(mutex_);
      gate_ = Gate::Open;
    }
    cv_.notify_all();
  }

 private:
  enum class Gate { Closed, Open, Cancelled };
  OwnPool() = default;

  void work() {
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return gate_ != Gate::Closed; });
      if (gate_ == Gate::Cancelled) return;
    }
    while (run_->run_next()) {
    }
  }

  FrameRun* run_ = nullptr;
  std::vector<platform::Thread> threads_;
  std::mutex mutex_;
  std::condition_variable cv_;
  Gate gate_ = Gate::Closed;
};

// On the process-wide pool each task runs one job and then queues the next,
// so a thread that waits in the pool for work of its own takes at most one
// frame of this run on the way, never the rest of it.
struct SharedPoolStep {
  FrameRun* run;
  tbb::task_group* group;
  void operator()() const {
    if (run->run_next()) group->run(*this);
  }
};

void run_on_shared_pool(FrameRun& run, std::uint64_t count) {
  const auto slots = std::min<std::uint64_t>(
      count, static_cast<std::uint64_t>(std::max(1, tbb::this_task_arena::max_concurrency())));
  tbb::task_group group;
  for (std::uint64_t i = 0; i < slots; ++i) group.run(SharedPoolStep{&run, &group});
  group.wait();
}

}  // namespace

common::Result<FrameRunEnd> run_frame_jobs(std::uint64_t count, const FrameJob& job,
                                           const FrameRunOptions& options) {
  FrameRun run(count, job, options);
  if (options.own_threads) {
    common::Result<std::unique_ptr<OwnPool>> pool =
        OwnPool::create(std::max<std::size_t>(*options.own_threads, 1), run);
    if (!pool) return std::move(pool).error();
    (*pool)->run();
    pool->reset();  // joins the threads once they have run out of work
  } else if (count > 0) {
    run_on_shared_pool(run, count);
  }
  return run.outcome();
}

}  // namespace server
