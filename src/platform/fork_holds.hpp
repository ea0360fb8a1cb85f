#pragma once
// What every fork of this process holds, registered in one place: the locks
// that a forked process of ours (a render worker) goes on to take, which
// another thread could hold at the moment of the fork and so leave held for
// ever in the child, whose only thread is the forking one.
//
//   platform::hold_across_fork({.before = [] { g_registry->mutex.lock(); },
//                               .in_parent = [] { g_registry->mutex.unlock(); },
//                               .in_child = [] { g_registry->mutex.unlock(); }});
//
// Each room registers its hold once, when what it guards is made, and the
// functions may only reach objects that are whole by then (a pointer set
// before the call, never a function-local static still being made). At every
// fork() the forking thread runs `before` of every hold, the newest first,
// then the fork runs, then each side runs its own of the two others, the
// oldest first. Room for 8 holds; registering one again changes nothing.

#include <cstdint>

namespace platform {

struct ForkHold {
  void (*before)() = nullptr;     // on the forking thread before the fork: take the lock
  void (*in_parent)() = nullptr;  // in the parent after it: let it go
  void (*in_child)() = nullptr;   // in the child: let it go, or set up anew what the other threads left
};

void hold_across_fork(const ForkHold& hold);

// How many forks lie between this process and the one the program began
// as: 0 there, one more in each process forked from it. A thread belongs to
// the generation that started it; in another it does not run
// (service_thread.hpp).
[[nodiscard]] std::uint64_t fork_generation();

}  // namespace platform
