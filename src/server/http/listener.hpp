#pragma once
// The listening socket of the project server: TCP on 127.0.0.1 only, and the
// loop that accepts its connections. Every descriptor is close-on-exec, so
// child processes never inherit the server's sockets.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>

#include "common/result.hpp"
#include "server/http/http_connection.hpp"
#include "server/http/router.hpp"

namespace server::http {

class Listener {
 public:
  // Binds 127.0.0.1:`port` (0: a port the system picks) and listens. The
  // error names the address and carries the system's reason:
  // "failed to listen on 127.0.0.1:3000: Address already in use (os error 98)".
  static common::Result<Listener> bind_loopback(std::uint16_t port, boost::asio::any_io_executor executor);

  // The port actually bound.
  [[nodiscard]] std::uint16_t port() const { return port_; }
  boost::asio::ip::tcp::acceptor& acceptor() { return *acceptor_; }

 private:
  Listener(std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor, std::uint16_t port)
      : acceptor_(std::move(acceptor)), port_(port) {}
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::uint16_t port_ = 0;
};

// Accepts connections for ever, each served on a strand of its own under
// `limits`. Returns only if the listening socket itself fails. When the
// process is out of descriptors, accepting pauses and retries (one WARN for
// the whole spell), and goes on once connections have closed.
boost::asio::awaitable<common::Status> serve_http(Listener listener, std::shared_ptr<const Router> router,
                                                  ConnectionLimits limits = {});

}  // namespace server::http
