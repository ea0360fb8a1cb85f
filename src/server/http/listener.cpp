#include "server/http/listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <string>

#include "common/log.hpp"
#include "common/os_error.hpp"
#include "platform/unique_fd.hpp"
#include "server/http/http_connection.hpp"

namespace server::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kTarget = "server::service";
// Connections taken in a row before other work gets a turn.
constexpr int kAcceptBatch = 64;
// How long accepting pauses when the process is out of descriptors.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

// accept4 takes a descriptor before it looks for a connection, so it fails
// for want of one even when no connection waits.
bool connection_waiting(int listening_fd) {
  pollfd p{listening_fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

}  // namespace

common::Result<Listener> Listener::bind_loopback(std::uint16_t port, asio::any_io_executor executor) {
  auto failed = [port](int err) {
    return common::Error("failed to listen on 127.0.0.1:" + std::to_string(port) + ": " +
                         common::os_error_text(err));
  };
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return failed(errno);
  // Lets a restarted server bind while old connections linger in TIME_WAIT;
  // a port that another socket listens on still fails.
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return failed(errno);
  if (::listen(fd.get(), SOMAXCONN) != 0) return failed(errno);
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0) return failed(errno);

  auto acceptor = std::make_unique<tcp::acceptor>(executor);
  boost::system::error_code ec;
  acceptor->assign(tcp::v4(), fd.get(), ec);
  if (ec) return failed(ec.value());
  (void)fd.release();
  return Listener(std::move(acceptor), ntohs(bound.sin_port));
}

asio::awaitable<common::Status> serve_http(Listener listener, std::shared_ptr<const Router> router,
                                           ConnectionLimits limits) {
  tcp::acceptor& acceptor = listener.acceptor();
  const asio::any_io_executor executor = acceptor.get_executor();
  asio::steady_timer backoff(executor);
  bool starved = false;
  for (;;) {
    auto [wait_ec] =
        co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (wait_ec) co_return common::Error("failed to accept connections: " + wait_ec.message());
    // epoll tells of new connections only, so every waiting one is taken
    // before the next wait, however many there are.
    for (int taken = 0;;) {
      // accept4 gives the descriptor close-on-exec from the start.
      const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        const int err = errno;
        if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) break;
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
          if (!connection_waiting(acceptor.native_handle())) break;
          // The connection waits in the backlog until a descriptor frees up.
          if (!starved) {
            QM_WARN(kTarget, "cannot accept a connection now",
                    common::log::field("error", common::os_error_text(err)));
          } else {
            QM_DEBUG(kTarget, "accepting waits for a descriptor");
          }
          starved = true;
          backoff.expires_after(kAcceptBackoff);
          co_await backoff.async_wait(asio::as_tuple(asio::use_awaitable));
          continue;
        }
        co_return common::Error("failed to accept connections: " + common::os_error_text(err));
      }
      if (starved) {
        QM_INFO(kTarget, "accepting connections again");
        starved = false;
      }
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      tcp::socket socket(asio::make_strand(executor));
      boost::system::error_code ec;
      socket.assign(tcp::v4(), fd, ec);
      if (ec) {
        ::close(fd);
        continue;
      }
      start_connection(std::move(socket), router, limits);
      if (++taken % kAcceptBatch == 0) co_await asio::post(executor, asio::use_awaitable);
    }
  }
}

}  // namespace server::http
