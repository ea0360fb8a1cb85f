#pragma once
// The start of a child process, for child.cpp: the clone that makes it
// (child_clone.hpp) from the thread that makes every child.
//
// Every child is cloned from one thread that lives as long as the process
// and asks for a parent-death signal: the kernel sends it when the thread
// that made the child ends, so a child from a short-lived thread would die
// with that thread, and one from a long-lived thread dies only with the
// process, however the process ends (a crash or kill -9 included).

#include <sys/types.h>

#include "common/result.hpp"
#include "process/child_clone.hpp"

namespace process {

// Starts the child that `plan` describes and returns its pid once the
// program runs. `plan.death_signal` is asked for only when the long-lived
// thread could be started; without it the child has none. Fails with the
// system's text when the program cannot be started (the child is then
// reaped already), and at once in a worker forked from this process
// (worker.hpp), which has not the thread; `*at_exec`, when asked for, tells
// whether the program itself could not be run (clone_child).
common::Result<pid_t> start_child(const ChildPlan& plan, bool* at_exec = nullptr);

}  // namespace process
