#pragma once
// The controlling terminal's foreground, for a process tree that runs in a
// process group of its own (subreaper_main.cpp) but reads the terminal of
// the server that started it: the group borrows the foreground when it
// reads and gives it back to the server's group; the server takes it back
// from a helper it had to end itself. What the tree did with the foreground
// meanwhile (a shell or a pager hands it on to a group of its own) is
// undone at the run's end by `foreground_to_take_back`.

#include <sys/types.h>

namespace process {

// A new descriptor (close-on-exec, the caller's to close) for the
// process's controlling terminal; -1 when the process has none.
int open_controlling_terminal();

// The process group in the terminal's foreground, or -1.
pid_t foreground_group(int terminal);

// Whether the calling process's group holds the foreground of its
// controlling terminal (false without one).
bool own_group_holds_foreground();

// Puts `to` in the terminal's foreground if `from` holds it now, and
// returns whether it did. Works from a background group as well: SIGTTOU,
// which the terminal sends to a background group that changes its
// foreground, is blocked in the calling thread meanwhile.
bool hand_foreground(int terminal, pid_t from, pid_t to);

// The process group to take the terminal's foreground from, for `home`, at
// the end of a run of the tree of `root` (a helper, which leads a group
// numbered as itself): root's group; and when `home` held the foreground
// before the run (`home_held`), also a group whose running processes are all
// of the tree, or one with no running process left. -1 when the foreground
// stays where it is (with `home`, or with anyone else). Reads /proc only
// when the foreground is neither `home`'s nor root's.
pid_t foreground_to_take_back(int terminal, pid_t root, pid_t home, bool home_held);

}  // namespace process
