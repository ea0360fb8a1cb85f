#pragma once
// Running out of stack is reported on standard error and ends the process
// at once (SIGABRT), without unwinding. The kernel delivers the fault on the
// thread that overflowed, so that thread needs a stack of its own for the
// handler: every thread the program creates holds a `ThreadStackGuard` for
// its whole life (threads without one die of the plain SIGSEGV instead).

#include <cstddef>

namespace platform {

// Installs the process-wide SIGSEGV and SIGBUS handler. A fault that is not
// a stack overflow is handed to the handler that was installed before (or
// the default action); the signal sent by a process (kill) rather than
// raised by a fault takes its default action at once. Call once, early in
// `main`, before any thread starts.
void install_stack_overflow_handler();

// Gives the calling thread an alternate signal stack and records where its
// stack ends, so that an overflow on it is recognised. Create it first
// thing in a thread's function and keep it until the thread ends.
class ThreadStackGuard {
 public:
  ThreadStackGuard();
  ~ThreadStackGuard();
  ThreadStackGuard(const ThreadStackGuard&) = delete;
  ThreadStackGuard& operator=(const ThreadStackGuard&) = delete;

  // The size of the alternate stack each guard provides.
  static std::size_t alt_stack_size();

 private:
  void* mapping_ = nullptr;  // guard page + alternate stack, when we made one
  std::size_t mapping_size_ = 0;
};

}  // namespace platform
