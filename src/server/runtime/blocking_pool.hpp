#pragma once
// The runtime's pool for blocking jobs: file I/O, frame rendering and
// anything else that must not hold up a worker thread. It starts a thread
// whenever a job arrives and none is idle, up to a limit; a thread that has
// been idle for the keep-alive time ends.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/allocator.hpp"
#include "platform/thread.hpp"

namespace server {

// A move-only job for the pool.
class BlockingJob {
 public:
  BlockingJob() = default;
  template <class F>
  explicit BlockingJob(F f) : impl_(std::make_unique<Model<F>>(std::move(f))) {}

  void operator()() { impl_->run(); }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Model final : Concept {
    explicit Model(F f) : fn(std::move(f)) {}
    void run() override { fn(); }
    F fn;
  };
  std::unique_ptr<Concept> impl_;
};

class BlockingPool {
 public:
  static constexpr std::size_t kMaxThreads = 512;
  static constexpr std::chrono::seconds kKeepAlive{10};
  // Idle threads have ended, and freed what they held, by the second idle
  // trim of the heaps.
  static_assert(kKeepAlive + std::chrono::seconds(2) == platform::kSettledTrimDelay);
  static constexpr const char* kThreadName = "blocking-worker";

  explicit BlockingPool(std::size_t max_threads = kMaxThreads,
                        std::chrono::steady_clock::duration keep_alive = kKeepAlive);
  ~BlockingPool();  // shutdown()
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` on a pool thread. While every thread is busy and the limit
  // is reached, jobs wait in order. After `shutdown` jobs are dropped unrun.
  void submit(BlockingJob job);

  // Drops the jobs that have not started, waits (without a time limit) for
  // the running ones and joins every thread. Not to be called from a job.
  void shutdown();

  std::size_t thread_count() const;
  std::size_t idle_count() const;

 private:
  void worker_loop(std::uint64_t serial);
  void join_finished(std::unique_lock<std::mutex>& lock);

  const std::size_t max_threads_;
  const std::chrono::steady_clock::duration keep_alive_;

  mutable std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable exit_cv_;
  std::deque<BlockingJob> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;      // threads waiting for work and not yet claimed
  std::size_t notified_ = 0;  // wake-ups handed out by submit, not yet taken
  bool shutdown_ = false;
  std::uint64_t next_serial_ = 0;
  std::unordered_map<std::uint64_t, platform::Thread> live_;  // by serial
  std::vector<platform::Thread> finished_;                    // ended threads, joined later
};

}  // namespace server
