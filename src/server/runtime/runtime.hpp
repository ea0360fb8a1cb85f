#pragma once
// The process's one asynchronous runtime: a multi-threaded Boost.Asio
// io_context run by N worker threads, the pool for blocking jobs
// (`spawn_blocking`, server/runtime/blocking.hpp) and the single-threaded
// context on which `block_on` drives `async_main` on the calling (main)
// thread.
//
//   server::spawn(serve_connection(std::move(socket)));           // on the workers
//   auto job = [path] { return platform::read_file(path); };
//   QM_CO_TRY(std::string text, co_await server::spawn_blocking(std::move(job)));
//
// A coroutine resumes on the executor it was started on: code run by
// `block_on` stays on the main thread, tasks given to `spawn` stay on the
// workers. Use `spawn` (not `co_spawn` on `this_coro::executor`) to hand
// work from the main thread to the workers.
//
// Rules for every coroutine of the program
//
// 1. Name a job or lambda before `co_await`-ing it. GCC 12 destroys a lambda
//    (or braced aggregate) temporary made inside a co_await expression twice,
//    which corrupts the heap as soon as the closure owns anything:
//      co_await spawn_blocking([path] { ... });        // never
//      auto job = [path] { ... };
//      co_await spawn_blocking(std::move(job));        // always
//    The same holds for the callable given to `co_spawn` and for awaitables
//    built from a temporary lambda (`spawn(make_task)` below keeps it alive).
// 2. Hold nothing thread-bound across a `co_await`: no log span (QM_SPAN
//    keeps a per-thread span stack), no ThreadResourcesLease or other
//    per-thread state, no std::mutex lock. The coroutine may resume on
//    another thread. Open the span, take the lease and the lock inside the
//    blocking job or between two awaits.
// 3. Failures are values here too: `QM_CO_TRY` / `QM_CO_TRY_VOID`
//    (common/result.hpp) instead of `QM_TRY`, which would `return` from a
//    coroutine. Exceptions only where a library throws; one that escapes a
//    blocking job comes back as an error (spawn_blocking), one that escapes
//    a spawned task is reported on standard error.
// 4. A blocking job gives one `common::Result`, whether it returns one
//    itself or a plain value; its abnormal end is an error of kind
//    `ended_abnormally`, which the place that answers it words as
//    job_failure.hpp says ("render task panicked: ...").
// 5. One strand per connection: everything that touches a socket, its
//    timers and its per-connection state runs on that connection's strand
//    (`asio::make_strand(executor)`), never on the bare multi-threaded
//    executor. One writer per stream: only one coroutine writes to a socket
//    or WebSocket at a time; others hand their messages to it through a
//    channel instead of writing themselves.
// 6. Blocking work (files, child processes, frame evaluation, encoding)
//    never runs on a worker: `spawn_blocking` it. The workers only wait.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "common/result.hpp"
#include "server/runtime/blocking_pool.hpp"
#include "server/runtime/worker_count.hpp"

namespace server {

inline constexpr const char* kWorkerThreadName = "runtime-worker";

struct RuntimeSettings {
  std::size_t worker_threads = 1;
  std::size_t max_blocking_threads = BlockingPool::kMaxThreads;
  std::chrono::steady_clock::duration blocking_keep_alive = BlockingPool::kKeepAlive;
};

class Runtime {
 public:
  // Starts the worker threads. Fails with the system's error text when a
  // thread cannot be created. The first runtime built becomes `current()`.
  static common::Result<std::unique_ptr<Runtime>> build(const RuntimeSettings& settings);
  ~Runtime();  // shutdown()
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process's runtime; a fatal programming error when none exists.
  static Runtime& current();

  // The executor of the worker threads.
  boost::asio::any_io_executor executor();
  BlockingPool& blocking_pool();
  std::size_t worker_count() const;

  // Starts `task` on the workers without waiting for it. An exception that
  // escapes the task is reported on standard error.
  void spawn(boost::asio::awaitable<void> task);

  // Runs `body` on the calling thread until it completes (the workers keep
  // running beside it) and rethrows an exception that escapes it. Whatever
  // else was queued for the calling thread is dropped when `body` ends.
  void block_on(boost::asio::awaitable<void> body);

  // Stops the workers, drops the tasks still pending and waits, without a
  // time limit, for blocking jobs that are running. Idempotent.
  void shutdown();

 private:
  struct Impl;
  explicit Runtime(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// `Runtime::current().spawn(task)`.
void spawn(boost::asio::awaitable<void> task);

// Starts `make_task()` on the workers and keeps the callable alive until the
// task ends. A coroutine lambda's captures live in the lambda object, not in
// the coroutine, so `spawn([s] () -> awaitable<void> {...}())` would let them
// die at once; `spawn([s] () -> awaitable<void> {...})` keeps them.
template <class F>
requires std::is_invocable_r_v<boost::asio::awaitable<void>, F&> void spawn(F make_task) {
  spawn([](F f) -> boost::asio::awaitable<void> { co_await f(); }(std::move(make_task)));
}

}  // namespace server
