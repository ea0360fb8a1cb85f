#pragma once
// Process descriptors (pidfds): a descriptor that names one process for as
// long as it is open, so that a signal sent through it never reaches another
// process that was given the same number later. The one wrapper of the
// system calls, for the process room, the interrupt clean-up and the helper
// program (which links nothing but the C library: all of it is inline here).
//
// Both give what the system call gives: a descriptor (close-on-exec) or 0 on
// success, -1 with errno set on failure.

#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

// A pidfd of `pid`. It names the process only while the number is known to
// be its own: a child not yet reaped, or a process just seen to run (the
// system hands a number out again only once it has gone round all others).
inline int pidfd_open(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Sends `sig` to the process behind `pidfd`; fails with ESRCH once it has
// ended.
inline int pidfd_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

}  // namespace platform
