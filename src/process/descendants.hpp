#pragma once
// The processes below one process, found from /proc alone (every process's
// parent in /proc/PID/stat; no cgroups, and no /proc/PID/task/TID/children,
// which not every kernel has), and their end.

#include <sys/types.h>

namespace process {

// A process as /proc/PID/stat shows it: its state letter ('R', 'S', 'T'
// for stopped, 'Z' once it has ended and waits for its parent, ...), its
// parent and its process group.
struct ProcessState {
  char state = 0;
  pid_t parent = -1;
  pid_t group = -1;
};

// The state of `pid`; false once it is gone.
bool process_state(pid_t pid, ProcessState& out);

// Sends SIGKILL to every process below `root` (children, their children,
// and so on) as /proc shows them now; `root` itself is left, and so are
// processes that have ended already. A process is signalled through a
// pidfd opened while its parent was still seen in the tree, so a number
// that passed to another process meanwhile is never hit. Returns how many
// were signalled; what is started meanwhile, or what was missed, is found
// by a later call (after `root`, their subreaper, has reaped what ended, or
// while `root` still holds what came back to it).
int kill_descendants(pid_t root);

// Whether every process of the process group `group` that has not ended is
// `root` or below it, as /proc shows them now: a group of root's tree, or
// one that no running process is in any more. False when /proc cannot be
// read.
bool group_within_tree(pid_t root, pid_t group);

}  // namespace process
