#include "server/runtime/child_process.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <utility>

#include "common/os_error.hpp"

namespace server {

namespace asio = boost::asio;

namespace {

// Waits until `fd` is readable, then until `done` has an answer; `done`
// returns none while it has not.
template <class Done>
asio::awaitable<common::Result<process::ExitStatus>> wait_readable_until(platform::UniqueFd fd, Done done) {
  asio::posix::stream_descriptor readable(co_await asio::this_coro::executor, fd.release());
  for (;;) {
    auto [ec] = co_await readable.async_wait(asio::posix::descriptor_base::wait_read,
                                             asio::as_tuple(asio::use_awaitable));
    if (ec)
      co_return common::Error(ec == asio::error::operation_aborted ? std::string("waiting was cancelled")
                                                                   : common::os_error_text(ec.value()));
    QM_CO_TRY(std::optional<process::ExitStatus> answer, done());
    if (answer) co_return *answer;
  }
}

}  // namespace

asio::awaitable<common::Result<process::ExitStatus>> wait_for_end(process::Child& child) {
  {
    QM_CO_TRY(std::optional<process::ExitStatus> done, child.status_if_ended());
    if (done) co_return *done;
  }
  // A pidfd is readable once the child has ended; a subreaper's socket once
  // it has told of the end.
  QM_CO_TRY(platform::UniqueFd fd, child.open_end_fd());
  co_return co_await wait_readable_until(std::move(fd), [&child] { return child.status_if_ended(); });
}

asio::awaitable<common::Result<process::ExitStatus>> wait_for_exit(process::Child& child) {
  {
    QM_CO_TRY(std::optional<process::ExitStatus> done, child.try_wait());
    if (done) co_return *done;
  }
  common::Result<process::ExitStatus> ended = co_await wait_for_end(child);
  if (!ended) co_return ended;
  // Ended: a plain child is reaped at once; a subreaper, asked by this
  // call to end what the child left, ends once that is gone.
  {
    QM_CO_TRY(std::optional<process::ExitStatus> done, child.try_wait());
    if (done) co_return *done;
  }
  QM_CO_TRY(platform::UniqueFd fd, child.open_reap_fd());
  co_return co_await wait_readable_until(std::move(fd), [&child] { return child.try_wait(); });
}

namespace {

asio::awaitable<void> join_all(const std::vector<JoinHandle>& tasks) {
  for (const JoinHandle& task : tasks) (void)co_await task.join();
}

// Whether `tasks` all ended within `grace`.
asio::awaitable<bool> joined_within(const std::vector<JoinHandle>& tasks,
                                    std::chrono::steady_clock::duration grace) {
  asio::steady_timer timer(co_await asio::this_coro::executor, grace);
  auto first = co_await first_of(join_all(tasks), timer.async_wait(asio::use_awaitable));
  co_return first.index() == 0;
}

}  // namespace

asio::awaitable<common::Result<process::ExitStatus>> end_process_tree_and_reap(
    process::Child& child, const std::vector<JoinHandle>& readers, const PipeStop& stop) {
  const bool ended = co_await joined_within(readers, kProcessTreeGrace);
  (void)child.kill_process_tree();
  if (!ended && !co_await joined_within(readers, kStopReadingAfter)) stop.stop();
  co_await join_all(readers);
  co_return co_await wait_for_exit(child);
}

namespace {

// What the two readers of `run_captured_async` collect; shared with them, so
// that it outlives a wait that is abandoned.
struct Collected {
  process::CapturedOutput output;
  common::Status out_read;
  common::Status err_read;
};

// Reads `fd` to its end (or to what it holds when `stop` is given) into
// `collected` within `limit`; closes it afterwards.
asio::awaitable<void> read_to_end(platform::UniqueFd fd, PipeStop stop, std::shared_ptr<Collected> collected,
                                  bool is_err, process::CaptureLimit limit) {
  if (!fd) co_return;
  std::string& sink = is_err ? collected->output.err : collected->output.out;
  common::Status& read = is_err ? collected->err_read : collected->out_read;
  ChildPipe pipe(co_await asio::this_coro::executor, std::move(fd), std::move(stop));
  char buf[16384];
  for (;;) {
    auto [ec, n] = co_await pipe.read_some(asio::buffer(buf));
    if (n > 0) process::append_captured(sink, buf, n, limit);
    if (ec == asio::error::eof) co_return;
    if (ec) {
      read = common::Error(common::os_error_text(ec.value()));
      co_return;
    }
  }
}

}  // namespace

asio::awaitable<common::Result<process::CapturedOutput>> run_captured_async(std::vector<std::string> argv,
                                                                            process::SpawnOptions options,
                                                                            process::CaptureOptions capture) {
  QM_CO_TRY(process::Child child, process::spawn(argv, options));
  child.stdin_pipe().reset();
  auto collected = std::make_shared<Collected>();
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  // Each reader reports its own failure, so both always run to their end:
  // none stops reading while the child still writes.
  const PipeStop stop(executor);
  const std::vector<JoinHandle> readers = {
      spawn_joinable(executor,
                     read_to_end(std::move(child.stdout_pipe()), stop, collected, false, capture.out)),
      spawn_joinable(executor,
                     read_to_end(std::move(child.stderr_pipe()), stop, collected, true, capture.err)),
  };
  common::Result<process::ExitStatus> ended = co_await wait_for_end(child);
  if (!ended) {
    (void)child.kill_process_tree();
    stop.stop();
    co_await join_all(readers);
    (void)co_await wait_for_exit(child);
    co_return std::move(ended).error();
  }
  common::Result<process::ExitStatus> status = co_await end_process_tree_and_reap(child, readers, stop);
  if (!collected->out_read) co_return std::move(collected->out_read).error();
  if (!collected->err_read) co_return std::move(collected->err_read).error();
  if (!status) co_return std::move(status).error();
  collected->output.status = *status;
  co_return std::move(collected->output);
}

}  // namespace server
