/*
 * Checks an HTTP request to upgrade to a WebSocket and either refuses it with a plain-text 405 or
 * 400 answer or returns an upgrade response that takes over the connection. The checks run in a
 * fixed order, and the first one that fails decides the message. Once accepted, the callback
 * completes the handshake through WsStream::accept and hands the stream, the shared state and the
 * run hook to handle_socket. A failed handshake ends the callback without a session.
 */
#include "server/live/ws_handler.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "common/base64.hpp"
#include "common/trim.hpp"
#include "server/live/session.hpp"
#include "server/live/ws_stream.hpp"

namespace server {

namespace {

constexpr std::size_t kWsKeyBytes = 16;

// A comma-separated header value that holds `token` (any letter case).
bool has_token(std::optional<std::string_view> value, std::string_view token) {
  if (!value) return false;
  std::string_view rest = *value;
  // Each comma-separated piece is trimmed and compared in turn; for "keep-alive, Upgrade" the
  // first piece fails, the prefix through the comma is dropped, and " Upgrade" matches. On the
  // last piece find gives npos, so substr takes all that is left, and it is checked before
  // returning false.
  for (;;) {
    const std::size_t comma = rest.find(',');
    if (http::iequals(common::trim_ows(rest.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

// The whole trimmed value must match, unlike has_token, so "websocket, h2c" is refused; an absent
// header is false.
bool equals_trimmed(std::optional<std::string_view> value, std::string_view want) {
  return value && http::iequals(common::trim_ows(*value), want);
}

}  // namespace

http::Response ws_upgrade(AppState state, const http::Request& req, RunPython run_python) {
  if (req.method != http::Method::Get) return http::Response::text(405, "Request method must be `GET`");
  if (!has_token(req.header("connection"), "upgrade")) {
    return http::Response::text(400, "Connection header did not include 'upgrade'");
  }
  if (!equals_trimmed(req.header("upgrade"), "websocket")) {
    return http::Response::text(400, "`Upgrade` header did not include 'websocket'");
  }
  if (!equals_trimmed(req.header("sec-websocket-version"), "13")) {
    return http::Response::text(400, "`Sec-WebSocket-Version` header did not include '13'");
  }
  const std::optional<std::string_view> key = req.header("sec-websocket-key");
  if (!key) return http::Response::text(400, "`Sec-WebSocket-Key` header missing");
  // The client's nonce: 16 bytes, in Base64 (RFC 6455 section 4.1).
  if (!common::is_base64_of_size(common::trim_ows(*key), kWsKeyBytes)) {
    return http::Response::text(400, "`Sec-WebSocket-Key` header is not 16 bytes in Base64");
  }

  // The state is moved into the callback, so ws_upgrade consumes it; the callback runs only after
  // the 101 answer is due.
  auto take_over = [state = std::move(state),
                    run_python](http::UpgradedConnection conn) -> boost::asio::awaitable<void> {
    common::Result<WsStream> ws = co_await WsStream::accept(std::move(conn));
    if (!ws) co_return;
    co_await handle_socket(std::move(ws).value(), state, run_python);
  };
  return http::Response::upgrade(std::move(take_over));
}

boost::asio::awaitable<http::Response> ws_handler(AppState state, http::Request& req) {
  // Wraps the synchronous ws_upgrade with run_python as the run hook.
  co_return ws_upgrade(std::move(state), req, run_python);
}

}  // namespace server
