#pragma once
// A WebSocket connection (RFC 6455, server side) over a connection handed
// over by the HTTP transport, free of the WebSocket library: the session
// sees only these calls; ws_stream.cpp is the one file that includes it.
//
//   common::Result<WsStream> ws = co_await WsStream::accept(std::move(conn));
//   co_await ws->send_text(R"({"type":"config","fps":24})");
//   WsStream::Incoming in = co_await ws->read();
//
// The layer answers pings and completes the closing handshake itself while
// a read is pending; a close code that RFC 6455 does not allow on the wire
// is answered with 1002, a protocol error. Limits: a frame of at most 16 MiB and a message of at
// most 64 MiB; a larger one fails the read. Every message goes out as one
// text frame. No subprotocol, no compression, no timeouts, no pings of our
// own: an idle connection stays open.
//
// At most one read and one send may be pending at once, both started from
// the connection's strand (`executor()`); `close` too.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "server/http/http.hpp"

namespace server {

inline constexpr std::size_t kWsFrameLimit = 16 * 1024 * 1024;
inline constexpr std::size_t kWsMessageLimit = 64 * 1024 * 1024;

class WsStream {
 public:
  struct Incoming {
    enum class Kind : std::uint8_t { Text, Binary, End };
    Kind kind = Kind::End;
    std::string data;   // Text, Binary: the whole message
    std::string error;  // End: why (the closing handshake, a broken connection, a limit)
  };

  // Answers the opening handshake of a request that ws_handler has checked
  // (101 Switching Protocols) and takes the bytes the HTTP transport read
  // past the request as the first bytes of the stream. Fails when the
  // connection breaks first, or (with the layer's own 400 answer) on a
  // request the layer cannot answer.
  static boost::asio::awaitable<common::Result<WsStream>> accept(http::UpgradedConnection conn);

  // The next text or binary message; End once the peer closed, the
  // connection broke, a limit was exceeded or `close` was called.
  boost::asio::awaitable<Incoming> read();
  // One text frame; an error when the connection is gone.
  boost::asio::awaitable<common::Status> send_text(std::string text);
  // Ends the connection: a pending read ends with End, later calls fail.
  void close();

  [[nodiscard]] boost::asio::any_io_executor executor() const;

  struct Impl;

 private:
  explicit WsStream(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace server
