/*
 * Implements the server's own Request and Response types. Request lookups work directly on the
 * stored target, headers and route parameters. `read_body` asks the connection's `BodySource` once
 * and keeps that outcome for every later call. The Response factories each set the status, add one
 * "content-type" header where they take a content type, and choose one of the four body kinds that
 * the transport later writes.
 */
#include "server/service/http.hpp"

namespace server::http {

namespace {

// Only ASCII 'A' to 'Z' are folded, so any other byte, including each byte of a UTF-8 sequence,
// must match exactly.
char lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// This is a linear scan that returns the first match, so a repeated header yields its earliest
// value. The view points into the vector's string and is valid only while that header is.
std::optional<std::string_view> find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// When there is no "?", find gives npos and substr(0, npos) keeps the whole target: "/a?b=1" gives
// "/a", and "/a" stays "/a".
std::string_view Request::path() const {
  std::string_view t = target;
  return t.substr(0, t.find('?'));
}

// "/a?" gives an empty query, which differs from none; a later "?" stays part of the query.
std::optional<std::string_view> Request::query() const {
  std::string_view t = target;
  const std::size_t q = t.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  return t.substr(q + 1);
}

std::optional<std::string_view> Request::header(std::string_view name) const {
  return find_header(headers, name);
}

// Unlike header(), names compare exactly, letter case included, and the first pair with that name
// wins.
std::optional<std::string_view> Request::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

// Every outcome is kept, TooLarge and Failed included, so a later call with a larger limit gets
// the first outcome and reads nothing. Without a body or a source the result is Read with empty
// bytes.
boost::asio::awaitable<BodyRead> Request::read_body(std::size_t limit) {
  if (!body_) {
    if (!has_body || !body_source) {
      body_ = BodyRead{};
    } else {
      body_ = co_await body_source->read_body(limit);
    }
  }
  co_return *body_;
}

Response Response::empty(unsigned status) {
  Response r;
  r.status = status;
  return r;
}

Response Response::text(unsigned status, std::string text) {
  return bytes(status, kTextPlain, std::move(text));
}

Response Response::json(unsigned status, std::string json) {
  return bytes(status, kApplicationJson, std::move(json));
}

// with_header only appends, so adding another "content-type" leaves two entries, and header() then
// returns this first one.
Response Response::bytes(unsigned status, std::string_view content_type, std::string bytes) {
  Response r;
  r.status = status;
  r.headers.push_back({"content-type", std::string(content_type)});
  r.body = std::move(bytes);
  return r;
}

Response Response::file(unsigned status, std::string_view content_type, platform::UniqueFd fd,
                        std::uint64_t size) {
  Response r;
  r.status = status;
  r.headers.push_back({"content-type", std::string(content_type)});
  // The descriptor moves into a shared_ptr so each blocking read job can hold the same open file.
  r.body = File{std::make_shared<platform::UniqueFd>(std::move(fd)), size};
  return r;
}

Response Response::stream(unsigned status, std::string_view content_type,
                          ChannelReceiver<std::string> chunks) {
  Response r;
  r.status = status;
  r.headers.push_back({"content-type", std::string(content_type)});
  r.body = Stream{std::move(chunks)};
  return r;
}

// Status 101 with no headers: the taker writes the whole handshake itself.
Response Response::upgrade(UpgradeHandler take_over) {
  Response r;
  r.status = 101;
  r.body = Upgrade{std::move(take_over)};
  return r;
}

// Returns *this so that calls can be chained onto a factory's result.
Response& Response::with_header(std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value)});
  return *this;
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  return find_header(headers, name);
}

}  // namespace server::http
