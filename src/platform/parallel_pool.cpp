#include "platform/parallel_pool.hpp"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_scheduler_observer.h>
#include <pthread.h>

#include <optional>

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
    }
  }
  void on_scheduler_exit(bool is_worker) override {
    if (!is_worker || t_entries == 0) return;
    if (--t_entries == 0) t_guard.reset();
  }
};

}  // namespace

void prepare_parallel_pool() {
  // Both live as long as the process (never destroyed, so no worker can see
  // them go): the stack setting only holds while its global_control exists.
  static tbb::global_control* const stack_size =
      new tbb::global_control(tbb::global_control::thread_stack_size, kEvalStackSize);
  static WorkerSetup* const setup = new WorkerSetup();
  (void)stack_size;
  (void)setup;
}

}  // namespace platform
