#pragma once
// A pool of exactly N threads for one batch render. The process-wide
// data-parallel pool cannot be sized exactly per run, and a batch command's
// `--threads` must govern that run alone, so each run builds one of these
// and drops it afterwards.
//
//   QM_TRY(auto pool, FramePool::create(4));
//   common::Status done = pool->for_each_until_failure(count, [&](std::uint64_t i) { return job(i); });
//
// The calling thread only waits; every job runs on a pool thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "platform/thread.hpp"

namespace server {

class FramePool {
 public:
  using Job = std::function<common::Status(std::uint64_t index)>;
  static constexpr const char* kThreadName = "render-worker";

  // Starts `threads` threads (at least 1). Fails with the system's text
  // when a thread cannot be started; the ones already started are stopped.
  static common::Result<std::unique_ptr<FramePool>> create(std::size_t threads);
  ~FramePool();  // stops and joins the threads
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  [[nodiscard]] std::size_t size() const { return threads_.size(); }

  // Runs `job` for the indices 0 … count − 1 on the pool and waits until
  // every started job has ended. Indices are handed out in ascending order;
  // each thread reads a shared stop flag before taking the next one. The
  // first failure sets the flag, so jobs not yet started are never run,
  // while jobs already running finish. The result is success, or the error
  // of the lowest failing index among the jobs that ran. An exception that
  // escapes a job stops the run the same way and is rethrown here, on the
  // calling thread, after the other jobs have ended. One run at a time.
  common::Status for_each_until_failure(std::uint64_t count, const Job& job);

 private:
  FramePool() = default;
  void worker_loop();
  void run_batch();

  std::vector<platform::Thread> threads_;

  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::uint64_t generation_ = 0;  // bumped for every run
  std::size_t active_ = 0;        // threads still working on the current run
  bool shutdown_ = false;

  // The current run.
  const Job* job_ = nullptr;
  std::uint64_t count_ = 0;
  std::atomic<std::uint64_t> next_{0};
  std::atomic<bool> stop_{false};
  std::uint64_t failed_index_ = 0;  // under mutex_
  std::optional<common::Error> failure_;
  std::exception_ptr exception_;
};

}  // namespace server
