/*
 * Runs one indexed batch at a time on a fixed set of threads. for_each_until_failure publishes the
 * job under the mutex and bumps generation_. Each worker_loop wakes on the new generation and
 * takes indices from the shared next_ counter in run_batch, and the last one to finish wakes the
 * caller through done_cv_. A failure or an exception sets stop_, so no further index is taken, and
 * the caller then returns or rethrows what was recorded.
 */
#include "server/render/frame_pool.hpp"

namespace server {

common::Result<std::unique_ptr<FramePool>> FramePool::create(std::size_t threads) {
  std::unique_ptr<FramePool> pool(new FramePool());
  // A request for zero threads is treated as one, so a run never waits on an empty pool.
  if (threads == 0) threads = 1;
  pool->threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    auto started = platform::start_thread(kThreadName, {.stack_size = platform::kEvalStackSize},
                                          [p = pool.get()] { p->worker_loop(); });
    // The destructor stops and joins the ones already started.
    if (!started) return std::move(started).error();
    pool->threads_.push_back(std::move(started).value());
  }
  return pool;
}

FramePool::~FramePool() {
  {
    std::lock_guard lock(mutex_);
    shutdown_ = true;
  }
  work_cv_.notify_all();
  for (platform::Thread& t : threads_) t.join();
}

void FramePool::worker_loop() {
  // seen starts equal to generation_'s initial 0, so a new thread waits for the first run. Each
  // run bumps generation_ once, so a worker takes part in each batch at most once.
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      work_cv_.wait(lock, [&] { return shutdown_ || generation_ != seen; });
      if (shutdown_) return;
      seen = generation_;
    }
    run_batch();
    std::lock_guard lock(mutex_);
    if (--active_ == 0) done_cv_.notify_all();
  }
}

void FramePool::run_batch() {
  while (!stop_.load(std::memory_order_relaxed)) {
    const std::uint64_t i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= count_) return;
    try {
      common::Status r = (*job_)(i);
      if (r.ok()) continue;
      stop_.store(true, std::memory_order_relaxed);
      std::lock_guard lock(mutex_);
      // Only the lowest failing index is kept. If jobs 5 and 3 both fail, job 3's error wins
      // whichever of them records first.
      if (!failure_ || i < failed_index_) {
        failed_index_ = i;
        failure_ = std::move(r).error();
      }
    } catch (...) {
      stop_.store(true, std::memory_order_relaxed);
      std::lock_guard lock(mutex_);
      if (!exception_) exception_ = std::current_exception();
    }
    return;
  }
}

common::Status FramePool::for_each_until_failure(std::uint64_t count, const Job& job) {
  if (count == 0) return {};
  std::exception_ptr exception;
  std::optional<common::Error> failure;
  {
    std::unique_lock lock(mutex_);
    job_ = &job;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    stop_.store(false, std::memory_order_relaxed);
    failure_.reset();
    exception_ = nullptr;
    active_ = threads_.size();
    ++generation_;
    work_cv_.notify_all();
    done_cv_.wait(lock, [&] { return active_ == 0; });
    job_ = nullptr;
    exception = std::exchange(exception_, nullptr);
    failure = std::move(failure_);
    failure_.reset();
  }
  if (exception) std::rethrow_exception(exception);
  if (failure) return std::move(*failure);
  return {};
}

}  // namespace server
