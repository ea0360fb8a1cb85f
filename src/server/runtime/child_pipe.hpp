#pragma once
// A child's output pipe read asynchronously, and a stop that ends such
// reads from any thread. A child that has ended may have left a process
// out of our reach (a child whose tree is not tied to it, or one whose
// tree's helper was killed) holding its output open; waiting for that
// pipe's end would wait for that process.
// Once the stop is given, each pipe ends where it stands: what it holds
// when it learns of the stop (at its next read, or at once in a read that
// waits) is still read, then it reports its end as if the writers had
// closed it, without waiting for more.
//
//   server::PipeStop stop(executor);
//   server::ChildPipe out(co_await asio::this_coro::executor, std::move(child.stdout_pipe()), stop);
//   auto [ec, n] = co_await out.read_some(asio::buffer(buf));   // ec == eof at the end
//   ...
//   stop.stop();   // from the task that waits for the child: the readers end soon

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>
#include <utility>

#include "platform/unique_fd.hpp"

namespace server {

// Shared by the readers of one child; copies share one state. A
// default-constructed stop is never given.
class PipeStop {
 public:
  PipeStop() = default;
  explicit PipeStop(const boost::asio::any_io_executor& executor);

  // Ends the reads of every pipe that shares this stop (see the top of this
  // file). May be called from any thread, any number of times.
  void stop() const;
  [[nodiscard]] bool stopped() const;

  struct State;

 private:
  friend class ChildPipe;
  std::shared_ptr<State> state_;
};

class ChildPipe {
 public:
  // `pipe` may be invalid: the pipe is then at its end at once.
  ChildPipe(const boost::asio::any_io_executor& executor, platform::UniqueFd pipe, PipeStop stop = {});
  ChildPipe(const ChildPipe&) = delete;
  ChildPipe& operator=(const ChildPipe&) = delete;

  // As an asynchronous read_some: some bytes, or boost::asio::error::eof at
  // the end (also once the stop has been given and what the pipe held when
  // it learnt of it has been read), or another error. Supports per-operation cancellation
  // (it then fails with operation_aborted and reads nothing). One call at a
  // time, on the executor the pipe was made with.
  boost::asio::awaitable<std::pair<boost::system::error_code, std::size_t>> read_some(
      boost::asio::mutable_buffer buffer);

  [[nodiscard]] bool is_open() const { return pipe_.is_open(); }
  void close();

 private:
  // The stop has been given: from now on only what the pipe holds now.
  void begin_stop();

  boost::asio::posix::stream_descriptor pipe_;
  PipeStop stop_;
  bool stopping_ = false;
  std::size_t left_ = 0;  // once stopping: the bytes still to read
};

}  // namespace server
