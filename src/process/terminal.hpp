#pragma once
// The controlling terminal's foreground, for a process tree that runs in a
// process group of its own (subreaper_main.cpp) but reads the terminal of
// the server that started it: the group borrows the foreground when it
// reads and gives it back to the server's group; the server takes it back
// from a helper it had to end itself.

#include <sys/types.h>

namespace process {

// A new descriptor (close-on-exec, the caller's to close) for the
// process's controlling terminal; -1 when the process has none.
int open_controlling_terminal();

// The process group in the terminal's foreground, or -1.
pid_t foreground_group(int terminal);

// Puts `to` in the terminal's foreground if `from` holds it now, and
// returns whether it did. Works from a background group as well: SIGTTOU,
// which the terminal sends to a background group that changes its
// foreground, is blocked in the calling thread meanwhile.
bool hand_foreground(int terminal, pid_t from, pid_t to);

}  // namespace process
