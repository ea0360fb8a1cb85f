#pragma once
// A task that another task can wait for or cancel, such as the two readers
// of a child's output, which a run joins after the child exited and
// cancels after it killed the child.
//
//   server::JoinHandle out = server::spawn_joinable(executor, forward_lines(std::move(reader), tx));
//   ...
//   co_await out.join();   // or: out.cancel();  (returns at once)
//
// The task runs on a strand of its own, and cancellation is delivered on
// that strand, so `cancel` may be called from any thread. Cancellation is
// Asio's terminal per-operation cancellation: the operation the task waits
// on (a read, a timer; a channel send or receive) ends with operation_aborted
// (channel_cancelled), and an operation awaited with `use_awaitable` throws it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "common/result.hpp"

namespace server {

class JoinHandle {
 public:
  JoinHandle() = default;

  // Asks the task to stop and returns at once; nothing happens once it
  // has ended. Dropping the handle neither cancels nor stops the task.
  void cancel() const;

  // Waits until the task has ended: normally, through cancellation, or by
  // an exception, whose message comes back as the error (an ending through
  // cancellation is not an error). Any number of tasks may join.
  boost::asio::awaitable<common::Status> join() const;

  [[nodiscard]] bool finished() const;

  struct State;

 private:
  friend JoinHandle spawn_joinable(const boost::asio::any_io_executor& executor,
                                   boost::asio::awaitable<void> body);
  explicit JoinHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Starts `body` on a new strand over `executor`.
JoinHandle spawn_joinable(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> body);

}  // namespace server
