#pragma once
// The project server's own request and response, free of the HTTP library:
// route handlers, the token check and the static files see only these. The
// transport (http_connection.cpp) fills a `Request` from the header it has
// read and writes the `Response` a handler returns.
//
// A request's body is not read until a handler asks for it
// (`read_body`, or the extractors of extract.hpp); a handler that does not
// ask never waits for it.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/unique_fd.hpp"
#include "server/runtime/channel.hpp"

namespace server::http {

enum class Method : std::uint8_t { Get, Head, Post, Put, Delete, Patch, Options, Other };

// The largest request body a handler can read: 2 MiB.
inline constexpr std::size_t kBodyLimit = 2 * 1024 * 1024;

inline constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
inline constexpr std::string_view kApplicationJson = "application/json";

struct Header {
  std::string name;
  std::string value;
};

// Case-insensitive ASCII comparison, as header names compare.
bool iequals(std::string_view a, std::string_view b) noexcept;

struct BodyRead {
  enum class Outcome : std::uint8_t { Read, TooLarge, Failed };
  Outcome outcome = Outcome::Read;
  std::string bytes;  // Read: the whole body
  std::string error;  // Failed: why
};

// The connection side of a request whose body has not been read yet.
class BodySource {
 public:
  virtual boost::asio::awaitable<BodyRead> read_body(std::size_t limit) = 0;

 protected:
  ~BodySource() = default;
};

class Request {
 public:
  Method method = Method::Get;
  std::string target;  // as sent: the path and the query, still percent-encoded
  std::vector<Header> headers;
  bool has_body = false;  // a body follows the header (possibly already read)

  // The target up to "?".
  [[nodiscard]] std::string_view path() const;
  // The text after the first "?"; none without one.
  [[nodiscard]] std::optional<std::string_view> query() const;
  // The first header of that name (any letter case).
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
  // A path parameter of the matched route (`{n}` in "/frame/{n}"), still
  // percent-encoded; none when the route has no such parameter.
  [[nodiscard]] std::optional<std::string_view> param(std::string_view name) const;

  // The whole body, read from the connection on the first call (later calls
  // give the same outcome). Over `limit` bytes: TooLarge, nothing kept.
  boost::asio::awaitable<BodyRead> read_body(std::size_t limit = kBodyLimit);

  // Becomes true once the client has closed its end of the connection while
  // the handler runs, so long work for an answer nobody can receive stops
  // early. The transport sets it; never null.
  std::shared_ptr<std::atomic<bool>> client_gone = std::make_shared<std::atomic<bool>>(false);

  // For the router and the transport.
  std::vector<std::pair<std::string_view, std::string>> params;  // name from the route pattern
  BodySource* body_source = nullptr;

 private:
  std::optional<BodyRead> body_;
};

// A connection taken over from HTTP after an upgrade (the WebSocket route):
// the socket (its executor is the connection's strand), the request that
// asked for the upgrade and any bytes the transport had read past its
// header. Nothing has been written in answer yet: the taker writes the
// handshake itself.
struct UpgradedConnection {
  boost::asio::ip::tcp::socket socket;
  Request request;
  std::string buffered;
};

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
    ChannelReceiver<std::string> chunks;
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
