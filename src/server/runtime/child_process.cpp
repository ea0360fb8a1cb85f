#include "server/runtime/child_process.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <optional>

#include "common/os_error.hpp"

namespace server {

namespace asio = boost::asio;

asio::awaitable<common::Result<platform::ExitStatus>> wait_for_exit(platform::Child& child) {
  {
    QM_CO_TRY(std::optional<platform::ExitStatus> done, child.try_wait());
    if (done) co_return *done;
  }
  QM_CO_TRY(platform::UniqueFd fd, child.open_pidfd());
  asio::posix::stream_descriptor pidfd(co_await asio::this_coro::executor, fd.release());
  for (;;) {
    auto [ec] = co_await pidfd.async_wait(asio::posix::descriptor_base::wait_read,
                                          asio::as_tuple(asio::use_awaitable));
    if (ec)
      co_return common::Error(ec == asio::error::operation_aborted ? std::string("waiting was cancelled")
                                                                   : common::os_error_text(ec.value()));
    // A pidfd is readable once the child has ended, so this reaps it.
    QM_CO_TRY(std::optional<platform::ExitStatus> done, child.try_wait());
    if (done) co_return *done;
  }
}

namespace {

// Reads `fd` to its end into `sink` within `limit`; closes it afterwards.
asio::awaitable<common::Status> read_to_end(platform::UniqueFd fd, std::string& sink,
                                            platform::CaptureLimit limit) {
  if (!fd) co_return common::Status{};
  asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, fd.release());
  char buf[16384];
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (n > 0) platform::append_captured(sink, buf, n, limit);
    if (ec == asio::error::eof) co_return common::Status{};
    if (ec) co_return common::Error(common::os_error_text(ec.value()));
  }
}

asio::awaitable<common::Result<platform::CapturedOutput>> collect(platform::Child& child,
                                                                  const platform::CaptureOptions& capture) {
  using namespace asio::experimental::awaitable_operators;
  platform::CapturedOutput result;
  // Each branch reports its own failure as a value, so both always run to
  // their end: no branch is cancelled while the child still writes.
  auto [out_read, err_read, status] =
      co_await (read_to_end(std::move(child.stdout_pipe()), result.out, capture.out) &&
                read_to_end(std::move(child.stderr_pipe()), result.err, capture.err) && wait_for_exit(child));
  if (!out_read) co_return std::move(out_read).error();
  if (!err_read) co_return std::move(err_read).error();
  if (!status) co_return std::move(status).error();
  result.status = *status;
  co_return result;
}

}  // namespace

asio::awaitable<common::Result<platform::CapturedOutput>> run_captured_async(
    std::vector<std::string> argv, platform::SpawnOptions options, platform::CaptureOptions capture) {
  QM_CO_TRY(platform::Child child, platform::spawn(argv, options));
  child.stdin_pipe().reset();
  common::Result<platform::CapturedOutput> outcome = co_await detail::on_own_strand(collect(child, capture));
  if (!outcome && !child.reaped()) {
    // A read failed: the output is lost, so the run is too.
    (void)child.send_kill();
    (void)co_await wait_for_exit(child);
  }
  co_return outcome;
}

}  // namespace server
