#pragma once
// Child processes on the asynchronous runtime: waiting for a child's end on
// its pidfd (or its subreaper's word) without holding a thread, racing that
// wait against another event (a kill request), ending what a child left
// behind in its tree and the reading of the pipes it left held, and running
// a program to its end with its output collected.
//
//   QM_CO_TRY(process::Child child, process::spawn(argv, options));
//   auto first = co_await server::wait_for_exit_or(child, kill_rx.recv());
//   if (first.index() == 1) {                        // the other event came first
//     (void)child.kill_process_tree();
//   }
//   (void)co_await server::wait_for_exit(child);     // reaps it
//
// These run on any executor of the runtime (also the multi-threaded one):
// the race runs its two branches on a strand of its own.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "process/child.hpp"
#include "server/runtime/child_pipe.hpp"
#include "server/runtime/race.hpp"
#include "server/runtime/task.hpp"

namespace server {

// Waits until `child` has ended and reaps it: its exit code, or none when a
// signal (a kill included) ended it. With its whole tree tied to it, what
// it left is ended and reaped first. Returns at once for a child reaped
// before. The wait is a readiness wait on descriptors: no thread is held.
// Cancelling the awaiting operation (per-operation cancellation) ends the
// wait with an error and leaves the child as it was.
boost::asio::awaitable<common::Result<process::ExitStatus>> wait_for_exit(process::Child& child);

// As `wait_for_exit`, but leaves the ended child unreaped, so that what it
// left can still be ended (process::Child::kill_process_tree).
boost::asio::awaitable<common::Result<process::ExitStatus>> wait_for_end(process::Child& child);

// Whichever comes first: the child's end (index 0, as by `wait_for_end`:
// not reaped yet) or the completion of `other` (index 1), as by `first_of`
// (race.hpp). The child is not killed when `other` wins.
template <class T>
boost::asio::awaitable<std::variant<common::Result<process::ExitStatus>, detail::RaceValue<T>>>
wait_for_exit_or(process::Child& child, boost::asio::awaitable<T> other) {
  return first_of(wait_for_end(child), std::move(other));
}

// How long the readers of an ended child's pipes may go on before what the
// child left running in its tree is ended, and how long after that before
// they are stopped (PipeStop) at what the pipes hold: a process out of our
// reach (left by a child whose tree is not tied to it) may hold them open
// for as long as it lives.
inline constexpr std::chrono::milliseconds kProcessTreeGrace{1500};
inline constexpr std::chrono::milliseconds kStopReadingAfter{500};

// For a child that has ended (`wait_for_end`) and whose pipes `readers` read,
// each with `stop`: waits up to kProcessTreeGrace for the readers to end;
// then ends the child's tree (what it started and left running, which may
// hold the pipes open; see process::Child::kill_process_tree); when the
// readers had not ended, waits up to kStopReadingAfter more and then stops
// them, so that they read what the pipes hold and end; then waits for the
// readers and reaps the child. What the readers read before the stop is
// theirs to hand on; their own waits (a full channel, say) are not cut short.
// Cancellation (per operation) leaves the child unreaped and its readers
// running: the caller then ends both.
boost::asio::awaitable<common::Result<process::ExitStatus>> end_process_tree_and_reap(
    process::Child& child, const std::vector<JoinHandle>& readers, const PipeStop& stop);

// Starts `argv`, reads its piped output streams to their end (both at once,
// within `capture`'s limits) and waits for it, all without holding a thread.
// Once it has ended, the reading and its tree are ended as by
// `end_process_tree_and_reap`, so what it leaves holding its pipes cannot
// hold the call. A piped standard input gets EOF at once. Errors: the spawn's
// text when it cannot be started, the system's text when reading or waiting
// fails (the child is then killed and reaped).
boost::asio::awaitable<common::Result<process::CapturedOutput>> run_captured_async(
    std::vector<std::string> argv, process::SpawnOptions options, process::CaptureOptions capture = {});

}  // namespace server
