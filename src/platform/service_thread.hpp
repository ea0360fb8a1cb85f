#pragma once
// A process-wide service: one object and one thread of its own that serves
// it, both made at the first use and never destroyed or stopped.
//
//   QM_TRY(Reaper * reaper, platform::service<Reaper>());
//   if (reaper) reaper->add(...);   // null: the service could not be started
//
// `service` gives null, every time, when the service could not be started
// (`prepare` failed, or the system would not start another thread): a caller
// then does without it. In a process forked from the one that started the
// service (a render worker) the object is there but its thread is not: it
// fails at once with "the NAME thread belongs to the process this one was
// forked from", so that nothing waits for a thread that never answers.
//
// A service declares:
//
//   class Reaper {
//    public:
//     static constexpr const char* kThreadName = "child-reaper";
//     bool prepare();  // optional: what must be there before the thread runs
//     void run();      // the thread's work; never returns
//   };
//
// Threads may use the service until the process ends (an exit included),
// and its thread waits the exit out blocked, so there is nothing to stop and
// no order of destruction to get wrong. The thread takes no signals: they
// are for the threads that expect them (and a child cloned from it starts
// with them blocked, to reset them before its program runs).

#include <cstdint>

#include "common/result.hpp"
#include "platform/fork_holds.hpp"

namespace platform {

// Starts the detached thread `name` that blocks every signal and runs
// `run(service)`; false when it cannot be started.
bool start_service_thread(const char* name, void (*run)(void*), void* service);

// The failure of a service used in a process forked from its own.
common::Error service_forked_away(const char* name);

template <class S>
common::Result<S*> service() {
  struct Started {
    S* instance;
    std::uint64_t generation;
  };
  static const Started started = []() -> Started {
    const std::uint64_t generation = fork_generation();
    auto* s = new S;
    if constexpr (requires { s->prepare(); }) {
      if (!s->prepare()) {
        delete s;
        return {nullptr, generation};
      }
    }
    if (!start_service_thread(
            S::kThreadName, [](void* p) { static_cast<S*>(p)->run(); }, s)) {
      delete s;
      return {nullptr, generation};
    }
    return {s, generation};
  }();
  if (started.generation != fork_generation()) return service_forked_away(S::kThreadName);
  return started.instance;
}

}  // namespace platform
