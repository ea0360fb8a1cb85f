#pragma once
// Workers of this process: forks that run a function of ours (never a
// program) and end with _exit. `fork_worker` is the one fork of the program,
// as `spawn` (child.hpp) is the one start of a program: every child of ours
// starts in this room.
//
//   QM_TRY(process::Worker worker, process::fork_worker([&] { work(); }, {.close = parent_ends}));
//   ...
//   const process::WorkerEnd end = worker.wait();
//
// In the worker: SIGINT and SIGTERM take their default action, the signal
// mask is the forking thread's, it dies with the thread that forked it
// (SIGKILL as its parent-death signal), the descriptors in `close` are
// closed, and then `body` runs on its one thread; when it returns, the
// worker ends with status 0 (standard streams flushed, no destructor run).
// In this process: standard output and error are flushed before the fork (so
// that nothing buffered is written twice), and until it is reaped the worker
// is ended by the interrupt clean-up (SIGKILL, platform/interrupt.hpp). A
// `Worker` dropped unreaped kills and reaps it.
//
// What the caller must keep: it forks from a thread that holds no lock the
// worker needs, while no other thread uses what the worker uses. The locks
// of other rooms that a worker takes are held across every fork
// (platform/fork_holds.hpp); malloc, stdio and the dynamic loader are made
// safe across it by the C library. The threads of the process's services
// are not in a worker: a service fails there at once (service_thread.hpp),
// and so does a spawn. What a worker and this process both write lives in
// a `SharedWithWorkers`, made before the fork.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "common/result.hpp"
#include "platform/interrupt.hpp"
#include "platform/unique_fd.hpp"

namespace process {

// How a worker ended.
struct WorkerEnd {
  int signal = 0;  // the signal that ended it, else 0
  int status = 0;  // its exit status, when no signal ended it

  // From a wait status (waitpid's); a stop counts as SIGKILL, as nothing waits for it.
  static WorkerEnd of(int wait_status);
  [[nodiscard]] int wait_status() const;
  bool operator==(const WorkerEnd&) const = default;
};

// A worker's end as a failure, which travels up to whoever ends the process:
// `message`, of kind `worker_ended`, the wait status in `errnum`.
common::Error worker_ended_error(std::string message, const WorkerEnd& end);
// The end that `worker_ended_error` made `error` (of kind `worker_ended`) of.
WorkerEnd worker_end_of(const common::Error& error);

// Ends this process as a worker of it ended: by the same signal (SIGINT and
// SIGTERM through the interrupt clean-up, as if they had come here), else
// with the same exit status. Standard output and error are flushed first.
[[noreturn]] void end_as_worker_ended(const WorkerEnd& end);

struct WorkerOptions {
  // Descriptors of this process the worker closes before its body runs (the
  // parent's ends of pipes, other workers' descriptors).
  std::span<const int> close = {};
};

class Worker {
 public:
  Worker(Worker&& o) noexcept;
  Worker& operator=(Worker&& o) noexcept;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker();

  [[nodiscard]] pid_t pid() const { return pid_; }
  // Names the worker until it is reaped.
  [[nodiscard]] const platform::UniqueFd& pidfd() const { return pidfd_; }

  // Continues the worker when it has stopped (SIGSTOP, SIGTSTP, or a
  // terminal's SIGTTIN or SIGTTOU), without waiting: true if it had.
  bool continue_if_stopped();
  // SIGKILL, unless it has been reaped.
  void kill();
  // Waits for the worker's end and reaps it; later calls give the same end.
  WorkerEnd wait();

 private:
  friend common::Result<Worker> fork_worker_running(void (*run)(void*), void* arg,
                                                    const WorkerOptions& options);
  Worker() = default;
  void end_unreaped();

  pid_t pid_ = -1;
  platform::UniqueFd pidfd_;
  platform::InterruptCleanup on_interrupt_;
  std::optional<WorkerEnd> end_;
};

// Forks a worker that runs `run(arg)`. Fails with the system's text when
// the fork, or what this process needs to hold the worker (its pidfd, the
// interrupt clean-up's copy of it), cannot be had; the worker, if there was
// one, is reaped then. Started once an interrupt began, the worker is killed
// at once and the error is "interrupted" (`interrupted`).
common::Result<Worker> fork_worker_running(void (*run)(void*), void* arg, const WorkerOptions& options = {});

template <class Body>
common::Result<Worker> fork_worker(Body&& body, const WorkerOptions& options = {}) {
  using B = std::remove_reference_t<Body>;
  void* arg = const_cast<void*>(static_cast<const void*>(std::addressof(body)));
  return fork_worker_running([](void* b) { (*static_cast<B*>(b))(); }, arg, options);
}

// The descriptors of this process that each worker holds here, beside what
// its caller gives it (its pidfd and the interrupt clean-up's copy).
inline constexpr std::size_t kWorkerDescriptors = 2;

// Memory shared with the workers forked after it was made (an anonymous
// shared mapping): what one of them writes, all of them see. Only what works
// across processes belongs in it: lock-free atomics, process-shared mutexes
// and condition variables.
common::Result<void*> map_shared_with_workers(std::size_t bytes);
void unmap_shared_with_workers(void* p, std::size_t bytes);

// One T in such memory, destroyed and unmapped with the object (or kept for
// the rest of the process: `release`).
template <class T>
class SharedWithWorkers {
 public:
  // Fails with the system's text when the memory cannot be mapped.
  template <class... Args>
  static common::Result<SharedWithWorkers> make(Args&&... args);

  SharedWithWorkers(SharedWithWorkers&& o) noexcept : value_(std::exchange(o.value_, nullptr)) {}
  SharedWithWorkers& operator=(SharedWithWorkers&&) = delete;
  SharedWithWorkers(const SharedWithWorkers&) = delete;
  SharedWithWorkers& operator=(const SharedWithWorkers&) = delete;
  ~SharedWithWorkers() {
    if (!value_) return;
    value_->~T();
    unmap_shared_with_workers(value_, sizeof(T));
  }

  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }
  // The object, never destroyed or unmapped from now on.
  T* release() { return std::exchange(value_, nullptr); }

 private:
  explicit SharedWithWorkers(T* value) : value_(value) {}
  T* value_;
};

template <class T>
template <class... Args>
common::Result<SharedWithWorkers<T>> SharedWithWorkers<T>::make(Args&&... args) {
  QM_TRY(void* p, map_shared_with_workers(sizeof(T)));
  return SharedWithWorkers(new (p) T(std::forward<Args>(args)...));
}

}  // namespace process
