#pragma once
// Children whose `Child` handle was dropped while they still ran: one
// process-wide thread waits on their pidfds and reaps each when it ends, so
// none stays a zombie. Nothing else of the process may wait for them.

#include <sys/types.h>

#include "platform/interrupt.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

// Reaps `pid` once it has ended. `pidfd` is the child's pidfd (opened here
// when it is invalid). Never blocks; never kills the child (but keeps its
// interrupt registration until then).
void reap_when_ended(pid_t pid, UniqueFd pidfd, InterruptCleanup interrupt = {}) noexcept;

// The number of dropped children not yet reaped (for tests).
std::size_t children_awaiting_reaping();

}  // namespace platform
