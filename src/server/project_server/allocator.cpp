#include "server/project_server/allocator.hpp"

#include <malloc.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "renderer_raster/pixel_buffers.hpp"

namespace server {

namespace {

class IdleTrimmer {
 public:
  // Never destroyed: jobs on other threads may still end while the process
  // exits, and the thread waits out the exit blocked on the condition.
  static IdleTrimmer& instance() {
    static IdleTrimmer* trimmer = new IdleTrimmer;
    return *trimmer;
  }

  void begin() {
    std::lock_guard lock(mutex_);
    ++active_;
  }

  void end() {
    {
      std::lock_guard lock(mutex_);
      if (--active_ != 0) return;
      stage_ = 0;
      last_end_ = std::chrono::steady_clock::now();
    }
    wake_.notify_one();
  }

  std::uint64_t trims() {
    std::lock_guard lock(mutex_);
    return trims_;
  }

 private:
  IdleTrimmer() {
    std::thread([this] { run(); }).detach();
  }

  static std::chrono::steady_clock::duration delay(int stage) {
    return stage == 0 ? std::chrono::steady_clock::duration(kIdleTrimDelay) : kSettledTrimDelay;
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stage_ < kStages && active_ == 0; });
      const auto since = last_end_;
      // A job that starts meanwhile puts the trim off until after it ends;
      // one that ends meanwhile starts the count again.
      if (wake_.wait_until(lock, since + delay(stage_), [&] { return active_ != 0 || last_end_ != since; })) {
        continue;
      }
      ++stage_;
      lock.unlock();
      // The frame buffers kept for the next frame first: they are mapped
      // on their own, and no heap trim reaches them.
      renderer_raster::pixel_buffers::trim();
      ::malloc_trim(0);
      lock.lock();
      ++trims_;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t active_ = 0;
  static constexpr int kStages = 2;
  int stage_ = kStages;  // the next trim due; kStages: none
  std::chrono::steady_clock::time_point last_end_;
  std::uint64_t trims_ = 0;
};

}  // namespace

FrameMemoryUse::FrameMemoryUse() {
  IdleTrimmer::instance().begin();
}

FrameMemoryUse::~FrameMemoryUse() {
  IdleTrimmer::instance().end();
}

std::uint64_t idle_trim_count() {
  return IdleTrimmer::instance().trims();
}

}  // namespace server
