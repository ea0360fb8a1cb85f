/*
 * Checks each request's token by scanning the query pairs for `token`, answering 400 on a repeat
 * and 401 on a missing or wrong value. Returning none lets the request through.
 */
#include "server/project_server/auth.hpp"

#include <string>

#include "server/http/extract.hpp"
#include "server/http/form.hpp"

namespace server {

bool constant_time_equal(std::string_view given, std::string_view secret) noexcept {
  // Every byte of the secret is visited whatever `given` holds; a volatile
  // accumulator keeps the compiler from ending the loop early.
  volatile unsigned char diff = given.size() == secret.size() ? 0 : 1;
  // A length mismatch already set `diff`, and bytes past the end of `given` count as 0. For
  // example, "ab" against "abc" starts at 1, so it fails.
  for (std::size_t i = 0; i < secret.size(); ++i) {
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff = static_cast<unsigned char>(diff | (g ^ static_cast<unsigned char>(secret[i])));
  }
  return diff == 0;
}

std::optional<http::Response> auth_middleware(const AppState& state, const http::Request& req) {
  const std::optional<std::string_view> query = req.query();
  if (!query) return http::Response::empty(401);
  std::optional<std::string> token;
  bool repeated = false;
  // Returning false stops the scan at the first repeated `token`.
  http::for_each_form_pair(*query, [&](std::string&& key, std::string&& value) {
    if (key != "token") return true;
    if (token) {
      repeated = true;
      return false;
    }
    token = std::move(value);
    return true;
  });
  if (repeated) return http::query_rejection("duplicate field `token`");
  if (!token || !state.token_matches(*token)) return http::Response::empty(401);
  return std::nullopt;
}

}  // namespace server
