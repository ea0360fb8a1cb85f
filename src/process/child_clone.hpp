#pragma once
// The start of a child with clone(2): what the parent prepares, the clone
// itself, and what the child does between the clone and its program. The
// server's spawner (spawner.cpp) and the helper that holds a child's process
// tree (subreaper_main.cpp) both start their children so; it uses nothing
// but the C library.
//
// The child shares the parent's memory until its program runs (CLONE_VM,
// CLONE_VFORK): it allocates nothing, and only calls what is safe between
// fork and exec.

#include <sys/types.h>

#include <cstddef>

namespace process {

inline constexpr int kKeepStream = -1;
inline constexpr int kCloseStream = -2;

// Everything the child needs, made by the parent before the clone.
struct ChildPlan {
  const char* file = nullptr;         // argv[0]: a path, or a name looked up on `search_path`
  const char* search_path = nullptr;  // the directories to look in, ":"-separated
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  // Descriptors (above 3) to put on 0, 1, 2; kKeepStream keeps the
  // parent's, kCloseStream closes it.
  int streams[3] = {kKeepStream, kKeepStream, kKeepStream};
  int control = -1;           // a descriptor (above 3) to put on 3; -1: none
  const char* cwd = nullptr;  // none: the parent's
  // The signal the child gets when the thread that cloned it ends (0:
  // none). It is meant for a thread that lives as long as its process.
  int death_signal = 0;
};

// Enough for the child until its program runs (a path buffer and a few
// calls); sanitizer builds need several times more than a plain one.
inline constexpr std::size_t kChildStack = std::size_t{256} << 10;

// Clones the child of `plan` from the calling thread, on `stack`, and
// returns its pid once its program runs; -1 with `*error` set to the
// system's error number when the program cannot be started (the child has
// then been reaped); `*at_exec`, when asked for, tells whether it was the
// program itself that could not be run (rather than a step before: the
// working directory, a stream). The calling thread should block every
// signal before: the child puts back the default action of every handled
// signal, and starts its program with an empty signal mask.
pid_t clone_child(const ChildPlan& plan, char* stack, std::size_t stack_size, int* error,
                  bool* at_exec = nullptr);

}  // namespace process
