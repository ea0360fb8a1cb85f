#pragma once
// The start of a child process, for process.cpp: the clone that makes it and
// what the child does between the clone and the program's start.
//
// Every child is cloned from one thread that lives as long as the process
// and asks for a parent-death signal (SIGKILL): the kernel sends it when the
// thread that made the child ends, so a child from a short-lived thread
// would die with that thread, and one from a long-lived thread dies only
// with the process, however the process ends (a crash or kill -9 included).

#include <sys/types.h>

#include "common/result.hpp"

namespace platform {

// Everything the child needs, made by the parent before the clone: the
// child shares the parent's memory until it runs the program, so it
// allocates nothing and only calls what is safe between fork and exec.
struct ChildPlan {
  const char* file = nullptr;         // argv[0]: a path, or a name looked up on `search_path`
  const char* search_path = nullptr;  // the parent's PATH, or the system's default
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int streams[3] = {-1, -1, -1};  // descriptors (above 2) to put on 0, 1, 2; -1 keeps the parent's
  const char* cwd = nullptr;      // none: the parent's
  bool own_process_group = false;
};

// Starts the child that `plan` describes and returns its pid once the
// program runs. Fails with the system's text when the program cannot be
// started (the child is then reaped already).
common::Result<pid_t> start_child(const ChildPlan& plan);

}  // namespace platform
