#include "app/entry.hpp"

#include <cstdio>
#include <exception>

#include "app/exit.hpp"
#include "platform/allocator.hpp"
#include "platform/interrupt.hpp"
#include "platform/stack_guard.hpp"
#include "platform/thread.hpp"
#include "server/runtime/runtime.hpp"

namespace app {

void process_main(std::size_t worker_threads, AsyncMain body) {
  platform::prepare_allocator();  // before any thread that renders exists
  platform::install_stack_overflow_handler();
  // The main thread evaluates frames too (the player's window loop), so its
  // stack may grow as far as the evaluation threads'; the guard reads the
  // new end.
  platform::reserve_main_thread_stack(platform::kEvalStackSize);
  platform::ThreadStackGuard main_thread_guard;

  auto runtime = server::Runtime::build(server::RuntimeSettings{.worker_threads = worker_threads});
  if (!runtime) runtime_failed(runtime.error().message);

  try {
    (*runtime)->block_on(body());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: internal failure: %s\n", e.what());
    exit_now(kExitRuntime);
  } catch (...) {
    std::fputs("error: internal failure\n", stderr);
    exit_now(kExitRuntime);
  }
  (*runtime)->shutdown();
  // The process ends here as on every other way out: the exit handlers of
  // the libraries and of our caches would only give back to the system what
  // it takes back anyway, for a few milliseconds of every run.
  exit_now(0);
}

}  // namespace app
