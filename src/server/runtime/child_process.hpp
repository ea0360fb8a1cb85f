#pragma once
// Child processes on the asynchronous runtime: waiting for a child's end on
// its pidfd without holding a thread, racing that wait against another
// event (a kill request), ending what a child left behind in its process
// group, and running a program to its end with its output collected.
//
//   QM_CO_TRY(platform::Child child, platform::spawn(argv, options));
//   auto first = co_await server::wait_for_exit_or(child, kill_rx.recv());
//   if (first.index() == 1) {                        // the other event came first
//     (void)child.kill_group();
//   }
//   (void)co_await server::wait_for_exit(child);     // reaps it
//
// These run on any executor of the runtime (also the multi-threaded one):
// the race runs its two branches on a strand of its own.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "platform/process.hpp"
#include "server/runtime/task.hpp"

namespace server {

// Waits until `child` has ended and reaps it: its exit code, or none when a
// signal (a kill included) ended it. Returns at once for a child reaped
// before. The wait is a readiness wait on the pidfd: no thread is held.
// Cancelling the awaiting operation (per-operation cancellation) ends the
// wait with an error and leaves the child as it was.
boost::asio::awaitable<common::Result<platform::ExitStatus>> wait_for_exit(platform::Child& child);

// As `wait_for_exit`, but leaves the ended child unreaped, so that its
// process group can still be signalled (platform::Child::kill_group).
boost::asio::awaitable<common::Result<platform::ExitStatus>> wait_for_end(platform::Child& child);

namespace detail {
template <class T>
using RaceValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// `co_await task` run on a new strand over the current executor. (co_spawn
// needs a result type that can be default-constructed, hence the optional.)
template <class T>
boost::asio::awaitable<T> on_own_strand(boost::asio::awaitable<T> task) {
  namespace asio = boost::asio;
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto wrap = [](asio::awaitable<T> t) -> asio::awaitable<std::optional<T>> {
    co_return co_await std::move(t);
  };
  std::optional<T> out = co_await asio::co_spawn(strand, wrap(std::move(task)), asio::use_awaitable);
  co_return std::move(*out);
}
}  // namespace detail

// Whichever comes first: the child's end (index 0, as by `wait_for_end`:
// not reaped yet) or the completion of `other` (index 1). The one that
// loses is cancelled and awaited, so `other` must support per-operation
// cancellation (timers, descriptors, channels do). When both are ready at
// once, either may win. The child is not killed when `other` wins.
template <class T>
boost::asio::awaitable<std::variant<common::Result<platform::ExitStatus>, detail::RaceValue<T>>>
wait_for_exit_or(platform::Child& child, boost::asio::awaitable<T> other) {
  namespace asio = boost::asio;
  using namespace asio::experimental::awaitable_operators;
  using Out = std::variant<common::Result<platform::ExitStatus>, detail::RaceValue<T>>;
  // The parallel group behind `||` cancels the losing branch from the
  // thread on which the winner completed: both must share one strand.
  auto race = [](platform::Child& c, asio::awaitable<T> o) -> asio::awaitable<Out> {
    auto first = co_await (wait_for_end(c) || std::move(o));
    if (first.index() == 0) co_return Out(std::in_place_index<0>, std::move(std::get<0>(first)));
    co_return Out(std::in_place_index<1>, std::move(std::get<1>(first)));
  };
  co_return co_await detail::on_own_strand(race(child, std::move(other)));
}

// How long the readers of an ended child's pipes may go on before what the
// child left running in its process group is ended.
inline constexpr std::chrono::milliseconds kGroupGrace{1500};

// For a child that has ended (`wait_for_end`) and whose pipes `readers`
// read: waits up to `grace` for the readers to end; then, for a child that
// leads a process group of its own, ends that group (what the child
// started and left running, which may hold the pipes open); then waits for
// the readers, which now reach the end of their streams, and reaps the
// child. A child without a group of its own is simply reaped once its
// readers have ended.
boost::asio::awaitable<common::Result<platform::ExitStatus>> end_group_and_reap(
    platform::Child& child, const std::vector<JoinHandle>& readers,
    std::chrono::steady_clock::duration grace = kGroupGrace);

// Starts `argv`, reads its piped output streams to their end (both at once,
// within `capture`'s limits) and waits for it, all without holding a
// thread; a child in a process group of its own gets the group ended after
// it, as by `end_group_and_reap`. A piped standard input gets EOF at once.
// Errors: the spawn's text when it cannot be started, the system's text
// when reading or waiting fails (the child is then killed and reaped).
boost::asio::awaitable<common::Result<platform::CapturedOutput>> run_captured_async(
    std::vector<std::string> argv, platform::SpawnOptions options, platform::CaptureOptions capture = {});

}  // namespace server
