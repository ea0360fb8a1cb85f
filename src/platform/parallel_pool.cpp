#include "platform/parallel_pool.hpp"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_scheduler_observer.h>
#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/allocator.hpp"
#include "platform/stack_guard.hpp"
#include "platform/thread.hpp"

namespace platform {

namespace {

// A worker may enter and leave the arena many times; it keeps one guard
// from its first entry until its last exit.
thread_local std::optional<ThreadStackGuard> t_guard;
thread_local unsigned t_entries = 0;

class WorkerSetup final : public tbb::task_scheduler_observer {
 public:
  WorkerSetup() { observe(true); }
  ~WorkerSetup() override { observe(false); }

  void on_scheduler_entry(bool is_worker) override {
    if (!is_worker) return;  // a thread of ours that waits in the arena has its own
    if (t_entries++ == 0) {
      t_guard.emplace();
      ::pthread_setname_np(::pthread_self(), kParallelWorkerName);
      prepare_frame_heap();
    }
  }
  void on_scheduler_exit(bool is_worker) override {
    if (!is_worker || t_entries == 0) return;
    if (--t_entries == 0) t_guard.reset();
  }
};

}  // namespace

std::optional<std::size_t> parallel_pool_size_from(const char* value) {
  if (!value || !*value) return std::nullopt;
  std::string_view text = value;
  if (text.front() == '+') text.remove_prefix(1);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n == 0) return std::nullopt;
  return static_cast<std::size_t>(std::min<std::uint64_t>(n, kMaxParallelPoolThreads));
}

void prepare_parallel_pool() {
  // All live as long as the process (never destroyed, so no worker can see
  // them go): a setting only holds while its global_control exists.
  static tbb::global_control* const stack_size =
      new tbb::global_control(tbb::global_control::thread_stack_size, kEvalStackSize);
  static WorkerSetup* const setup = new WorkerSetup();
  static tbb::global_control* const pool_size = [] {
    const auto n = parallel_pool_size_from(std::getenv(kParallelPoolSizeVar));
    return n ? new tbb::global_control(tbb::global_control::max_allowed_parallelism, *n) : nullptr;
  }();
  (void)stack_size;
  (void)setup;
  (void)pool_size;
}

}  // namespace platform
