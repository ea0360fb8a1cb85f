#pragma once
// The project server's own response, free of the HTTP library: what a route
// handler returns, and the transport (http_connection.cpp) writes. The
// framing headers (length, chunked coding, keep-alive) are the transport's.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/unique_fd.hpp"
#include "server/http/request.hpp"

namespace server {
template <class T>
class ChannelReceiver;
}  // namespace server

namespace server::http {

inline constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
inline constexpr std::string_view kApplicationJson = "application/json";

// A connection taken over from HTTP after an upgrade (http.hpp: only the
// WebSocket route takes one, so the socket stays out of every other file).
struct UpgradedConnection;

// Runs on the connection's strand; the transport keeps the handler object
// (and so a coroutine lambda's captures) alive until its coroutine ends, and
// then the connection is done.
using UpgradeHandler = std::function<boost::asio::awaitable<void>(UpgradedConnection)>;

struct Response {
  // The whole body in memory.
  using Bytes = std::string;
  // A file's first `size` bytes, read in pieces on the blocking pool.
  struct File {
    std::shared_ptr<platform::UniqueFd> fd;
    std::uint64_t size = 0;
  };
  // A body of unknown length, sent with chunked transfer coding: one chunk
  // per text received; it ends when every sender is gone and the queue is
  // drained. A client that goes away drops the receiver, so later sends fail.
  struct Stream {
    std::shared_ptr<ChannelReceiver<std::string>> chunks;  // never null
  };
  // Hands the connection over instead of answering (see UpgradedConnection).
  struct Upgrade {
    UpgradeHandler take_over;
  };

  unsigned status = 200;
  std::vector<Header> headers;  // besides the framing headers, which the transport writes
  std::variant<Bytes, File, Stream, Upgrade> body;

  // An empty body: 204, 401, 404 and the like.
  static Response empty(unsigned status);
  // "text/plain; charset=utf-8".
  static Response text(unsigned status, std::string text);
  // "application/json"; `json` is already compact JSON text.
  static Response json(unsigned status, std::string json);
  static Response bytes(unsigned status, std::string_view content_type, std::string bytes);
  static Response file(unsigned status, std::string_view content_type, platform::UniqueFd fd,
                       std::uint64_t size);
  static Response stream(unsigned status, std::string_view content_type, ChannelReceiver<std::string> chunks);
  static Response upgrade(UpgradeHandler take_over);

  Response& with_header(std::string name, std::string value);
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

}  // namespace server::http
