#include "server/runtime/blocking_pool.hpp"

#include <exception>

#include "common/log.hpp"

namespace server {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::steady_clock::duration keep_alive)
    : max_threads_(max_threads == 0 ? 1 : max_threads), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() {
  shutdown();
}

void BlockingPool::submit(BlockingJob job) {
  std::unique_lock lock(mutex_);
  if (shutdown_) {
    lock.unlock();
    return;  // `job` is destroyed here, outside the lock
  }
  queue_.push_back(std::move(job));
  if (idle_ > 0) {
    --idle_;
    ++notified_;
    work_cv_.notify_one();
  } else if (threads_ < max_threads_) {
    // Frame jobs evaluate and draw scenes here, so every thread gets the
    // evaluation stack and a heap prepared for frames. The new thread waits
    // for the lock before it looks itself up.
    const std::uint64_t serial = next_serial_++;
    auto started =
        platform::start_thread(kThreadName, {.stack_size = platform::kEvalStackSize, .frame_heap = true},
                               [this, serial] { worker_loop(serial); });
    if (started) {
      ++threads_;
      live_.emplace(serial, std::move(started).value());
    } else if (threads_ == 0) {
      // Nobody would ever run it: run it here rather than lose it.
      BlockingJob mine = std::move(queue_.back());
      queue_.pop_back();
      lock.unlock();
      QM_WARN("server", "could not start a blocking thread, running the job inline",
              common::log::field("error", started.error().message));
      mine();
      return;
    }
    // Otherwise the job waits for a busy thread to finish.
  }
  join_finished(lock);
}

void BlockingPool::join_finished(std::unique_lock<std::mutex>& lock) {
  if (finished_.empty()) return;
  std::vector<platform::Thread> ended = std::move(finished_);
  finished_.clear();
  lock.unlock();
  for (auto& t : ended) t.join();
}

void BlockingPool::worker_loop(std::uint64_t serial) {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!queue_.empty() && !shutdown_) {
      BlockingJob job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        job();
      } catch (const std::exception& e) {
        QM_WARN("server", "blocking job failed", common::log::field("error", e.what()));
      } catch (...) {
        QM_WARN("server", "blocking job failed");
      }
      job = BlockingJob();  // captured state is released outside the lock
      lock.lock();
    }
    if (shutdown_) break;

    ++idle_;
    const auto deadline = std::chrono::steady_clock::now() + keep_alive_;
    bool woken = false;
    while (!woken) {
      if (notified_ > 0) {
        --notified_;  // submit already took us off the idle count
        woken = true;
      } else if (shutdown_) {
        break;
      } else if (work_cv_.wait_until(lock, deadline) == std::cv_status::timeout && notified_ == 0 &&
                 !shutdown_) {
        --idle_;
        break;
      }
    }
    if (!woken) break;
  }
  --threads_;
  auto it = live_.find(serial);
  if (it != live_.end()) {
    finished_.push_back(std::move(it->second));
    live_.erase(it);
  }
  exit_cv_.notify_all();
}

void BlockingPool::shutdown() {
  std::unique_lock lock(mutex_);
  shutdown_ = true;
  std::deque<BlockingJob> dropped = std::move(queue_);
  queue_.clear();
  work_cv_.notify_all();
  lock.unlock();
  dropped.clear();
  lock.lock();
  exit_cv_.wait(lock, [this] { return threads_ == 0; });
  std::vector<platform::Thread> ended = std::move(finished_);
  finished_.clear();
  for (auto& [id, t] : live_) ended.push_back(std::move(t));
  live_.clear();
  lock.unlock();
  for (auto& t : ended) t.join();
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

std::size_t BlockingPool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

}  // namespace server
