#include "process/terminal.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace process {

int open_controlling_terminal() {
  return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

pid_t foreground_group(int terminal) {
  return terminal < 0 ? -1 : ::tcgetpgrp(terminal);
}

bool hand_foreground(int terminal, pid_t from, pid_t to) {
  if (terminal < 0 || from <= 0 || to <= 0 || ::tcgetpgrp(terminal) != from) return false;
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &ttou, &before);
  const bool handed = ::tcsetpgrp(terminal, to) == 0;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return handed;
}

}  // namespace process
