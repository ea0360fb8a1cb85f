#include "platform/stack_guard.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// The lowest usable address of the calling thread's stack; 0 while unknown.
thread_local std::uintptr_t t_stack_low = 0;

struct sigaction g_previous_segv;
struct sigaction g_previous_bus;

// A fault this far below the end of the stack still counts as an overflow:
// the kernel keeps a gap of 1 MiB below a growing stack, and one large frame
// can jump past a thread's guard page.
constexpr std::uintptr_t kGuardWindow = 1u << 20;

std::size_t page_size() {
  static const std::size_t size = [] {
    const long p = sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<std::size_t>(p) : std::size_t{4096};
  }();
  return size;
}

void write_all(const char* text, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(STDERR_FILENO, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}

void write_str(const char* text) {
  write_all(text, std::strlen(text));
}

// Ends the process by `sig` (async-signal-safe): the default action, which
// the signal, blocked while its handler runs, takes once the handler
// returns.
void take_default_action(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

void on_fault(int sig, siginfo_t* info, void* context) {
  // Sent by a process (kill, sigqueue, tgkill), not raised by a fault: there
  // is no instruction to run again, so the signal ends the process now, as
  // it would without this handler.
  if (info->si_code <= 0) {
    take_default_action(sig);
    return;
  }
  const auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const std::uintptr_t low = t_stack_low;
  const bool overflow = low != 0 && addr < low + page_size() && addr + kGuardWindow >= low;
  if (overflow) {
    // Only async-signal-safe calls from here on. The main thread keeps the
    // process's name in the kernel, so it is named here as "main".
    char name[17] = "main";
    if (static_cast<pid_t>(::syscall(SYS_gettid)) != ::getpid()) {
      std::memset(name, 0, sizeof name);
      if (::prctl(PR_GET_NAME, name) != 0 || name[0] == '\0') std::strcpy(name, "<unnamed>");
    }
    write_str("\nthread '");
    write_str(name);
    write_str("' has overflowed its stack\nfatal error: stack overflow, aborting\n");
    std::abort();
  }
  // Not ours: give the fault to whoever handled it before and let the
  // faulting instruction run again.
  const struct sigaction& previous = sig == SIGBUS ? g_previous_bus : g_previous_segv;
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) {
      previous.sa_sigaction(sig, info, context);
      return;
    }
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler) {
    previous.sa_handler(sig);
    return;
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
}

std::uintptr_t current_stack_low() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* addr = nullptr;
  std::size_t size = 0;
  const int rc = pthread_attr_getstack(&attr, &addr, &size);
  pthread_attr_destroy(&attr);
  return rc == 0 ? reinterpret_cast<std::uintptr_t>(addr) : 0;
}

}  // namespace

void install_stack_overflow_handler() {
  (void)page_size();  // computed now, so the handler only reads it
  struct sigaction action {};
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGSEGV, &action, &g_previous_segv);
  ::sigaction(SIGBUS, &action, &g_previous_bus);
}

std::size_t ThreadStackGuard::alt_stack_size() {
  // At least 20 KiB, more when the C library asks for it (large vector
  // register state).
  const long wanted = sysconf(_SC_SIGSTKSZ);
  const std::size_t page = page_size();
  std::size_t size = std::max<std::size_t>(20480, wanted > 0 ? static_cast<std::size_t>(wanted) : 0);
  return (size + page - 1) / page * page;
}

ThreadStackGuard::ThreadStackGuard() {
  t_stack_low = current_stack_low();

  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) {
    return;  // the thread already has one (a sanitizer runtime installs its own)
  }
  const std::size_t page = page_size();
  const std::size_t size = alt_stack_size();
  void* mapping =
      ::mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return;
  ::mprotect(mapping, page,
             PROT_NONE);  // an overflow of the handler itself faults instead of corrupting memory
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + page;
  stack.ss_size = size;
  stack.ss_flags = 0;
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(mapping, size + page);
    return;
  }
  mapping_ = mapping;
  mapping_size_ = size + page;
}

ThreadStackGuard::~ThreadStackGuard() {
  t_stack_low = 0;
  if (!mapping_) return;
  stack_t disable{};
  disable.ss_flags = SS_DISABLE;
  ::sigaltstack(&disable, nullptr);
  ::munmap(mapping_, mapping_size_);
}

}  // namespace platform
