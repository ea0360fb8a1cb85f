#include "server/export/parallel_frames.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>

#include <atomic>
#include <mutex>
#include <optional>

namespace server::exports {

common::Status for_each_frame_until_failure(std::uint64_t count, const FrameJob& job) {
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::optional<common::Error> failure;
  std::uint64_t failed_index = 0;
  // One frame per task: frames cost milliseconds, so the pool's own
  // splitting costs nothing next to them and the stop flag is read before
  // every frame.
  tbb::parallel_for(
      tbb::blocked_range<std::uint64_t>(0, count, 1),
      [&](const tbb::blocked_range<std::uint64_t>& range) {
        for (std::uint64_t i = range.begin(); i != range.end(); ++i) {
          if (stop.load(std::memory_order_relaxed)) return;
          common::Status done = job(i);
          if (done.ok()) continue;
          stop.store(true, std::memory_order_relaxed);
          std::lock_guard lock(mutex);
          if (!failure || i < failed_index) {
            failed_index = i;
            failure = std::move(done).error();
          }
          return;
        }
      },
      tbb::simple_partitioner());
  if (failure) return std::move(*failure);
  return {};
}

}  // namespace server::exports
