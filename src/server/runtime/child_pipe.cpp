/*
 * Reads a child's output pipe asynchronously, racing each read against a stop that any thread may
 * give. PipeStop's state pairs an atomic flag with a channel on which nothing is sent, so closing
 * it completes every pending receive. Once a read learns of the stop, begin_stop counts the bytes
 * the pipe holds, switches it to non-blocking, and later reads take only that count before
 * reporting eof.
 */
#include "server/runtime/child_pipe.hpp"

#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace server {

namespace asio = boost::asio;

struct PipeStop::State {
  explicit State(const asio::any_io_executor& executor) : given(executor) {}
  // Nothing is ever sent; closing it completes every pending receive.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> given;
  std::atomic<bool> stopped{false};
};

PipeStop::PipeStop(const asio::any_io_executor& executor) : state_(std::make_shared<State>(executor)) {}

void PipeStop::stop() const {
  // The exchange lets only the first call close the channel; a default-constructed stop has no
  // state and does nothing.
  if (!state_ || state_->stopped.exchange(true)) return;
  state_->given.close();
}

bool PipeStop::stopped() const {
  return state_ && state_->stopped.load();
}

ChildPipe::ChildPipe(const asio::any_io_executor& executor, platform::UniqueFd pipe, PipeStop stop)
    : pipe_(executor), stop_(std::move(stop)) {
  if (pipe) pipe_.assign(pipe.release());
}

void ChildPipe::close() {
  boost::system::error_code ignored;
  pipe_.close(ignored);
}

void ChildPipe::begin_stop() {
  stopping_ = true;
  // Nobody else reads the pipe, so what it holds now can be read without
  // waiting; what a writer adds later is not waited for.
  int held = 0;
  // If FIONREAD fails or answers a negative count, zero bytes are left and the next read reports
  // eof at once.
  if (::ioctl(pipe_.native_handle(), FIONREAD, &held) != 0 || held < 0) held = 0;
  left_ = static_cast<std::size_t>(held);
  boost::system::error_code ignored;
  // Non-blocking, so the synchronous reads below never wait for a writer.
  pipe_.non_blocking(true, ignored);
}

asio::awaitable<std::pair<boost::system::error_code, std::size_t>> ChildPipe::read_some(
    asio::mutable_buffer buffer) {
  if (!pipe_.is_open()) co_return std::pair{boost::system::error_code(asio::error::eof), std::size_t{0}};
  if (!stopping_ && stop_.stopped()) begin_stop();
  if (!stopping_) {
    // A stop without state can never be given, so a plain read needs no race.
    if (!stop_.state_) {
      auto [ec, n] = co_await pipe_.async_read_some(buffer, asio::as_tuple(asio::use_awaitable));
      co_return std::pair{ec, n};
    }
    // The read raced against the stop; bytes it read count whichever won.
    auto [order, read_ec, n, stop_ec] =
        co_await asio::experimental::make_parallel_group(pipe_.async_read_some(buffer, asio::deferred),
                                                         stop_.state_->given.async_receive(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)order;
    (void)stop_ec;
    if (n > 0) co_return std::pair{boost::system::error_code(), n};
    // Any error other than an abort caused by the stop, such as per-operation cancellation, is
    // returned as it is.
    if (!stop_.stopped() || read_ec != asio::error::operation_aborted) co_return std::pair{read_ec, n};
    begin_stop();
  }
  if (left_ == 0) co_return std::pair{boost::system::error_code(asio::error::eof), std::size_t{0}};
  boost::system::error_code ec;
  // With 100 bytes left and a 4096-byte buffer, at most 100 are read; after reading 60, 40 are
  // left.
  const std::size_t n = pipe_.read_some(asio::buffer(buffer.data(), std::min(buffer.size(), left_)), ec);
  left_ -= std::min(n, left_);
  if (ec == asio::error::would_block || ec == asio::error::try_again) ec = asio::error::eof;
  // Bytes read always win over an error; would_block means the counted bytes ran short, so it ends
  // as eof.
  co_return std::pair{n > 0 ? boost::system::error_code() : ec, n};
}

}  // namespace server
