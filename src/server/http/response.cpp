/*
 * Factory functions that fill a Response: each sets the status, and all but empty and upgrade add
 * one content-type header and pick the matching body alternative. text and json go through bytes,
 * and with_header returns the same object so calls chain, as in Response::text(200,
 * "ok").with_header("x", "y").
 */
#include "server/http/response.hpp"

#include <utility>

#include "server/runtime/channel.hpp"

namespace server::http {

// Status only: no headers, and the body is the variant's default alternative, an empty Bytes
// string.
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
  // The descriptor moves into shared ownership, so copies of the Response share one UniqueFd.
  r.body = File{std::make_shared<platform::UniqueFd>(std::move(fd)), size};
  return r;
}

Response Response::stream(unsigned status, std::string_view content_type,
                          ChannelReceiver<std::string> chunks) {
  Response r;
  r.status = status;
  r.headers.push_back({"content-type", std::string(content_type)});
  r.body = Stream{std::make_shared<ChannelReceiver<std::string>>(std::move(chunks))};
  return r;
}

Response Response::upgrade(UpgradeHandler take_over) {
  Response r;
  r.status = 101;
  r.body = Upgrade{std::move(take_over)};
  return r;
}

// Appends without looking for an existing header of that name, so two calls with one name keep
// both.
Response& Response::with_header(std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value)});
  return *this;
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  return find_header(headers, name);
}

}  // namespace server::http
