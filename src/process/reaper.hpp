#pragma once
// Children whose `Child` handle was dropped while they still ran: one
// process-wide thread waits on their pidfds and reaps each when it ends, so
// none stays a zombie. Nothing else of the process may wait for them.

#include <sys/types.h>

#include <chrono>
#include <optional>

#include "platform/interrupt.hpp"
#include "platform/unique_fd.hpp"

namespace process {

// Reaps `pid` once it has ended. `pidfd` is the child's pidfd (opened here
// when it is invalid). Never blocks; never kills the child (but keeps its
// interrupt registration until then), unless it is the helper of a tree
// (subreaper_link.hpp) that was told to end: one that has not ended by
// `end_process_tree_by` is ended with its tree (end_process_tree_outright).
void reap_when_ended(
    pid_t pid, platform::UniqueFd pidfd, platform::InterruptCleanup interrupt = {},
    std::optional<std::chrono::steady_clock::time_point> end_process_tree_by = std::nullopt) noexcept;

// The number of dropped children not yet reaped (for tests).
std::size_t children_awaiting_reaping();

}  // namespace process
