#pragma once
// The first of two awaitables to complete, the other cancelled: a child's
// end against a kill request, the drain of its output against the same.
//
//   auto first = co_await server::first_of(drain(), kill_rx.recv());
//   if (first.index() == 1) { ... }   // the kill request came first
//
// Runs on any executor of the runtime (also the multi-threaded one): the
// two branches run on a strand of their own.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace server {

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

// `task`'s value in an optional, so that `||` neither needs it to be
// default-constructible nor flattens a variant.
template <class T>
boost::asio::awaitable<std::optional<RaceValue<T>>> boxed(boost::asio::awaitable<T> task) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    co_return std::monostate{};
  } else {
    co_return co_await std::move(task);
  }
}
}  // namespace detail

// Whichever completes first: `a` (index 0) or `b` (index 1), a `void` one
// as std::monostate. The one that loses is cancelled and awaited, so both
// must support per-operation cancellation (timers, descriptors, channels,
// the waits of this runtime do). When both are ready at once, either may
// win, and the loser's result is dropped. Neither value needs to be
// default-constructible.
template <class A, class B>
boost::asio::awaitable<std::variant<detail::RaceValue<A>, detail::RaceValue<B>>> first_of(
    boost::asio::awaitable<A> a, boost::asio::awaitable<B> b) {
  namespace asio = boost::asio;
  using namespace asio::experimental::awaitable_operators;
  using Out = std::variant<detail::RaceValue<A>, detail::RaceValue<B>>;
  // The parallel group behind `||` cancels the losing branch from the
  // thread on which the winner completed: both must share one strand.
  auto race = [](asio::awaitable<A> x, asio::awaitable<B> y) -> asio::awaitable<Out> {
    auto first = co_await (detail::boxed(std::move(x)) || detail::boxed(std::move(y)));
    if (first.index() == 0) co_return Out(std::in_place_index<0>, std::move(*std::get<0>(first)));
    co_return Out(std::in_place_index<1>, std::move(*std::get<1>(first)));
  };
  co_return co_await detail::on_own_strand(race(std::move(a), std::move(b)));
}

}  // namespace server
