/*
 * Implements the transport-free helpers of a request. Header names compare case-insensitively,
 * targets are cut to their origin form, path and query are split at the first "?", and route
 * parameters and headers are found by a first-match scan. The body is read through `body_source`
 * on the first `read_body` call, and that outcome is kept for later calls.
 */
#include "server/http/request.hpp"

#include <algorithm>

namespace server::http {

namespace {

// ASCII letters only; every other byte, UTF-8 included, compares as it is.
char lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string origin_form(std::string_view target) {
  if (target.starts_with('/')) return std::string(target);
  const std::size_t colon = target.find("://");
  if (colon == std::string_view::npos) return std::string(target);
  const std::string_view scheme = target.substr(0, colon);
  if (!iequals(scheme, "http") && !iequals(scheme, "https")) return std::string(target);
  const std::string_view after_authority =
      target.substr(std::min(target.size(), target.find_first_of("/?", colon + 3)));
  if (after_authority.starts_with('/')) return std::string(after_authority);
  return "/" + std::string(after_authority);
}

std::optional<std::string_view> find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::string_view Request::path() const {
  std::string_view t = target;
  return t.substr(0, t.find('?'));
}

std::optional<std::string_view> Request::query() const {
  std::string_view t = target;
  const std::size_t q = t.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  return t.substr(q + 1);
}

std::optional<std::string_view> Request::header(std::string_view name) const {
  return find_header(headers, name);
}

std::optional<std::string_view> Request::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

boost::asio::awaitable<BodyRead> Request::read_body(std::size_t limit) {
  // The first outcome, an error included, is kept, so a later call never reads the connection
  // again.
  if (!body_) {
    // Without a body or a source the body is empty, not an error.
    if (!has_body || !body_source) {
      body_ = BodyRead(std::string());
    } else {
      body_ = co_await body_source->read_body(limit);
    }
  }
  co_return *body_;
}

}  // namespace server::http
