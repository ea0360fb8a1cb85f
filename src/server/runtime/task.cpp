/*
 * Runs a coroutine as a task that others can join or cancel. `spawn_joinable` starts the body on a
 * strand of its own, with a cancellation signal bound to it. Its completion handler records any
 * exception that is not a cancellation, sets `finished` and closes `ended`. `cancel` posts the
 * emit onto that strand, and `join` waits on `ended` before reading the message under the mutex.
 */
#include "server/runtime/task.hpp"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <mutex>
#include <string>

#include "server/runtime/blocking.hpp"

namespace server {

namespace asio = boost::asio;

struct JoinHandle::State {
  explicit State(const asio::any_io_executor& executor)
      : strand(asio::make_strand(executor)), ended(executor, 1) {}

  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal cancel;  // used on `strand` only
  // Closed when the task ends: every receive then completes at once.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> ended;
  std::atomic<bool> finished{false};
  std::mutex mutex;
  std::string failure;  // the message of an exception that ended the task
};

namespace {

// Rethrows the exception to classify it: only a system_error with one of these two codes counts as
// a cancellation, and any other exception counts as a failure.
bool is_cancellation(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& error) {
    // Channels report a cancelled operation with their own code.
    return error.code() == asio::error::operation_aborted ||
           error.code() == asio::experimental::error::channel_cancelled;
  } catch (...) {
    return false;
  }
}

}  // namespace

JoinHandle spawn_joinable(const asio::any_io_executor& executor, asio::awaitable<void> body) {
  auto state = std::make_shared<JoinHandle::State>(executor);
  asio::co_spawn(state->strand, std::move(body),
                 asio::bind_cancellation_slot(state->cancel.slot(), [state](std::exception_ptr e) {
                   if (e && !is_cancellation(e)) {
                     std::lock_guard lock(state->mutex);
                     state->failure = detail::describe_failure(e);
                   }
                   // Set after the message is stored, so a joiner that sees it true skips the wait
                   // and still finds the message; closing the channel then wakes every pending
                   // receive.
                   state->finished.store(true);
                   state->ended.close();
                 }));
  return JoinHandle(std::move(state));
}

void JoinHandle::cancel() const {
  if (!state_ || state_->finished.load()) return;
  asio::post(state_->strand, [state = state_] {
    // Checked again on the strand, because the task may have ended between the post and this call.
    if (!state->finished.load()) state->cancel.emit(asio::cancellation_type::terminal);
  });
}

asio::awaitable<common::Status> JoinHandle::join() const {
  if (!state_) co_return common::Status{};
  // `as_tuple` keeps the error that a closed channel reports from being thrown.
  if (!state_->finished.load()) {
    (void)co_await state_->ended.async_receive(asio::as_tuple(asio::use_awaitable));
  }
  std::lock_guard lock(state_->mutex);
  if (!state_->failure.empty()) co_return common::Error(state_->failure);
  co_return common::Status{};
}

bool JoinHandle::finished() const {
  // A default-constructed handle has no task and counts as finished.
  return !state_ || state_->finished.load();
}

}  // namespace server
