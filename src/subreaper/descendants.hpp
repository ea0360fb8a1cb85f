#pragma once
// The processes below one process, found from /proc alone (every process's
// parent in /proc/PID/stat; no cgroups, and no /proc/PID/task/TID/children,
// which not every kernel has), and their end.

#include <sys/types.h>

namespace subreaper {

// Sends SIGKILL to every process below `root` (children, their children,
// and so on) as /proc shows them now; `root` itself is left. A process is
// signalled through a pidfd opened while its parent was still seen in the
// tree, so a number that passed to another process meanwhile is never hit.
// Returns how many were signalled; what is started meanwhile, or what was
// missed, is found by a later call (after `root`, their subreaper, has
// reaped what ended).
int kill_descendants(pid_t root);

}  // namespace subreaper
