#pragma once
// The token check in front of every route of the table. The query string is
// read as form-urlencoded pairs; only `token` counts:
// - given more than once: 400 "Failed to deserialize query string:
//   duplicate field `token`";
// - exactly the access token (same length, same bytes, compared in constant
//   time): the request goes on to its handler;
// - anything else (no query, no `token`, another or an empty value): 401
//   with an empty body.
// Nothing is logged: neither the target nor the token may reach a log line.

#include <optional>
#include <string_view>

#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/project_server/app_state.hpp"

namespace server {

std::optional<http::Response> auth_middleware(const AppState& state, const http::Request& req);

// True when `given` equals `secret`; the time taken depends only on the
// length of `secret`.
bool constant_time_equal(std::string_view given, std::string_view secret) noexcept;

}  // namespace server
