/*
 * Starts the detached threads behind process-wide services and words the error for a service used
 * after a fork.
 */
#include "platform/service_thread.hpp"

#include <signal.h>

#include <string>

#include "platform/thread.hpp"

namespace platform {

bool start_service_thread(const char* name, void (*run)(void*), void* service) {
  auto thread = start_thread(name, [run, service] {
    sigset_t all;
    // All signals are blocked first, so they reach the threads that expect them.
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    run(service);
  });
  if (!thread) return false;
  thread->detach();
  return true;
}

common::Error service_forked_away(const char* name) {
  return common::Error("the " + std::string(name) +
                       " thread belongs to the process this one was forked from");
}

}  // namespace platform
