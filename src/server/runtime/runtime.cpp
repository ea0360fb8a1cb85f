#include "server/runtime/runtime.hpp"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/thread.hpp"

namespace server {

namespace asio = boost::asio;

namespace {

std::atomic<Runtime*> g_current{nullptr};

void report_task_failure(std::exception_ptr failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: a background task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "error: a background task failed\n");
  }
}

// Shutting a context down destroys the handlers still queued in it; that is
// needed before either context goes, because a handler of one may hold work
// of the other.
struct Context : asio::io_context {
  using asio::execution_context::shutdown;
  using asio::io_context::io_context;
};

}  // namespace

struct Runtime::Impl {
  explicit Impl(const RuntimeSettings& s)
      : io(static_cast<int>(s.worker_threads)),
        main_ctx(1),
        work(asio::make_work_guard(io)),
        blocking(s.max_blocking_threads, s.blocking_keep_alive) {}

  Context io;        // the workers
  Context main_ctx;  // the thread that calls block_on
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  BlockingPool blocking;
  std::vector<platform::Thread> workers;
  bool shut_down = false;

  void run_worker() {
    for (;;) {
      try {
        io.run();
        return;
      } catch (...) {
        report_task_failure(std::current_exception());
      }
    }
  }

  void stop_workers() {
    work.reset();
    io.stop();
    for (auto& t : workers) t.join();
    workers.clear();
  }
};

Runtime::Runtime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

common::Result<std::unique_ptr<Runtime>> Runtime::build(const RuntimeSettings& settings) {
  const std::size_t n = settings.worker_threads == 0 ? 1 : settings.worker_threads;
  RuntimeSettings s = settings;
  s.worker_threads = n;
  auto impl = std::make_unique<Impl>(s);
  impl->workers.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Frames are evaluated on blocking threads (rule 6 of runtime.hpp); a
    // worker that evaluates all the same must not be the one thread that
    // runs out of stack, so workers get the evaluation stack too, and the
    // heap of a thread that may draw one.
    auto started = platform::start_thread(kWorkerThreadName,
                                          {.stack_size = platform::kEvalStackSize, .frame_heap = true},
                                          [raw = impl.get()] { raw->run_worker(); });
    if (!started) {
      impl->stop_workers();
      return std::move(started).error();
    }
    impl->workers.push_back(std::move(started).value());
  }
  std::unique_ptr<Runtime> runtime(new Runtime(std::move(impl)));
  Runtime* expected = nullptr;
  g_current.compare_exchange_strong(expected, runtime.get());
  return runtime;
}

Runtime::~Runtime() {
  shutdown();
  Runtime* self = this;
  g_current.compare_exchange_strong(self, nullptr);
}

Runtime& Runtime::current() {
  Runtime* rt = g_current.load(std::memory_order_acquire);
  if (!rt) {
    std::fputs("fatal error: the asynchronous runtime is used before it is built\n", stderr);
    std::abort();
  }
  return *rt;
}

asio::any_io_executor Runtime::executor() {
  return impl_->io.get_executor();
}

BlockingPool& Runtime::blocking_pool() {
  return impl_->blocking;
}

std::size_t Runtime::worker_count() const {
  return impl_->workers.size();
}

void Runtime::spawn(asio::awaitable<void> task) {
  asio::co_spawn(impl_->io, std::move(task),
                 [](std::exception_ptr failure) { report_task_failure(failure); });
}

void Runtime::block_on(asio::awaitable<void> body) {
  // The guard keeps `run` from returning while `body` waits on something
  // that the calling thread's context does not count as work.
  auto guard = asio::make_work_guard(impl_->main_ctx);
  std::exception_ptr failure;
  bool done = false;
  asio::co_spawn(impl_->main_ctx, std::move(body), [&](std::exception_ptr e) {
    failure = e;
    done = true;
    guard.reset();
    impl_->main_ctx.stop();
  });
  while (!done) {
    impl_->main_ctx.restart();
    impl_->main_ctx.run();
  }
  if (failure) std::rethrow_exception(failure);
}

void Runtime::shutdown() {
  if (impl_->shut_down) return;
  impl_->shut_down = true;
  impl_->stop_workers();
  impl_->main_ctx.stop();
  impl_->blocking.shutdown();
  impl_->io.shutdown();
  impl_->main_ctx.shutdown();
}

void spawn(asio::awaitable<void> task) {
  Runtime::current().spawn(std::move(task));
}

}  // namespace server
