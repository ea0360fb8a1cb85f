#include "platform/service_thread.hpp"

#include <signal.h>

#include "platform/thread.hpp"

namespace platform {

bool start_service_thread(const char* name, void (*run)(void*), void* service) {
  auto thread = start_thread(name, [run, service] {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    run(service);
  });
  if (!thread) return false;
  thread->detach();
  return true;
}

}  // namespace platform
