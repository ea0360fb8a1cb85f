#pragma once
// A process-wide service: one object and one thread of its own that serves
// it, both made at the first use and never destroyed or stopped. Threads may
// use the service until the process ends (an exit included), and its thread
// waits the exit out blocked, so there is nothing to stop and no order of
// destruction to get wrong. The thread takes no signals: they are for the
// threads that expect them (and a child cloned from it starts with them
// blocked, to reset them before its program runs).
//
//   class Reaper {
//    public:
//     static constexpr const char* kThreadName = "child-reaper";
//     bool prepare();  // optional: what must be there before the thread runs
//     void run();      // the thread's work; never returns
//   };
//   if (Reaper* reaper = platform::service<Reaper>()) reaper->add(...);
//
// `service` gives null, every time, when the service could not be started
// (`prepare` failed, or the system would not start another thread): a caller
// then does without it.

namespace platform {

// Starts the detached thread `name` that blocks every signal and runs
// `run(service)`; false when it cannot be started.
bool start_service_thread(const char* name, void (*run)(void*), void* service);

template <class S>
S* service() {
  static S* const instance = []() -> S* {
    auto* s = new S;
    if constexpr (requires { s->prepare(); }) {
      if (!s->prepare()) {
        delete s;
        return nullptr;
      }
    }
    if (!start_service_thread(
            S::kThreadName, [](void* p) { static_cast<S*>(p)->run(); }, s)) {
      delete s;
      return nullptr;
    }
    return s;
  }();
  return instance;
}

}  // namespace platform
