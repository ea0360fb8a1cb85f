/*
 * Builds the foreground helpers on tcgetpgrp and tcsetpgrp. The functions that take a descriptor
 * turn a negative one into false or -1 without touching the terminal, and foreground_to_take_back
 * reaches group_within_tree only after the cheap comparisons with home and root.
 */
#include "process/terminal.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "process/descendants.hpp"

namespace process {

int open_controlling_terminal() {
  return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

pid_t foreground_group(int terminal) {
  return terminal < 0 ? -1 : ::tcgetpgrp(terminal);
}

bool own_group_holds_foreground() {
  const int terminal = open_controlling_terminal();
  if (terminal < 0) return false;
  const bool held = ::tcgetpgrp(terminal) == ::getpgrp();
  ::close(terminal);
  return held;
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

pid_t foreground_to_take_back(int terminal, pid_t root, pid_t home, bool home_held) {
  const pid_t foreground = foreground_group(terminal);
  if (foreground <= 0 || foreground == home) return -1;
  if (foreground == root || (home_held && group_within_tree(root, foreground))) return foreground;
  return -1;
}

}  // namespace process
