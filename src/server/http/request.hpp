#pragma once
// The project server's own request, free of the HTTP library: route
// handlers, the token check and the static files see only this (and
// response.hpp). The transport (http_connection.cpp) fills a `Request` from
// the header it has read.
//
// A request's body is not read until a handler asks for it
// (`read_body`, or the extractors of extract.hpp); a handler that does not
// ask never waits for it.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace server::http {

enum class Method : std::uint8_t { Get, Head, Post, Put, Delete, Patch, Options, Other };

// The largest request body a handler can read: 2 MiB.
inline constexpr std::size_t kBodyLimit = 2 * 1024 * 1024;

// The message of a body over its bound.
inline constexpr std::string_view kBodyTooLarge = "length limit exceeded";

struct Header {
  std::string name;
  std::string value;
};

// Case-insensitive ASCII comparison, as header names compare.
bool iequals(std::string_view a, std::string_view b) noexcept;

// A request target as routes see it: the origin form ("/path?query"). A
// target in absolute form ("http://host:port/path?query", RFC 9112
// section 3.2.2) gives its path ("/" when it has none) and query; any other
// target stays as it is.
std::string origin_form(std::string_view target);

// The first header of that name (any letter case).
std::optional<std::string_view> find_header(const std::vector<Header>& headers, std::string_view name);

// A request body as read: the whole body, or why not (`too_large` with
// `kBodyTooLarge` beyond the bound, `io` with the connection's failure).
using BodyRead = common::Result<std::string>;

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
  std::string target;  // the path and the query (origin form), still percent-encoded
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
  // give the same outcome). Over `limit` bytes: `too_large`, nothing kept.
  boost::asio::awaitable<BodyRead> read_body(std::size_t limit = kBodyLimit);

  // Becomes true once the client has reset the connection while the
  // handler runs, so long work for an answer nobody can receive stops
  // early. A client that has only closed its sending side still reads: it
  // has not gone. The transport sets it; never null.
  std::shared_ptr<std::atomic<bool>> client_gone = std::make_shared<std::atomic<bool>>(false);

  // For the router and the transport.
  std::vector<std::pair<std::string_view, std::string>> params;  // name from the route pattern
  BodySource* body_source = nullptr;

 private:
  std::optional<BodyRead> body_;
};

}  // namespace server::http
