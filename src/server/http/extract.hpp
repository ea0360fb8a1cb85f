#pragma once
// Typed access to what a request carries, refused before the handler does
// any work when it does not fit, each refusal with its fixed status and
// plain-text reason:
//
//   query record      400 "Failed to deserialize query string: …"
//   path parameter    400 "Invalid URL: Cannot parse `abc` to a `u32`"
//   body too large    413 "Failed to buffer the request body: length limit exceeded"
//   body unreadable   400 "Failed to buffer the request body: …"
//   body not UTF-8    400 "Request body didn't contain valid UTF-8: …"
//   not JSON typed    415 "Expected request with `Content-Type: application/json`"
//   body not JSON     400 "Failed to parse the request body as JSON: …"
//   JSON wrong shape  422 "Failed to deserialize the JSON body into the target type: …"
//
// A query record names its fields once; `std::optional` members may be
// absent, every other member is required. Keys the record does not name are
// ignored; a key given twice is refused.
//
//   struct FramesQuery {
//     std::uint32_t from = 0;
//     std::uint32_t to = 0;
//     std::optional<float> scale;
//     static constexpr auto query_fields() {
//       using Q = FramesQuery;
//       return std::tuple{http::field("from", &Q::from), http::field("to", &Q::to),
//                         http::field("scale", &Q::scale)};
//     }
//   };
//
// Each extractor gives a `Refusable<T>`: the value, or the answer that
// refuses the request, which a handler returns as it is (QM_CO_TRY passes
// it on like any failure):
//
//   boost::asio::awaitable<http::Response> frames_handler(AppState state, http::Request& req) {
//     QM_CO_TRY(FramesQuery q, http::query<FramesQuery>(req));
//     QM_CO_TRY(std::uint32_t n, http::path_param<std::uint32_t>(req, "n"));
//     QM_CO_TRY(std::string text, co_await http::utf8_body(req));
//     QM_CO_TRY(std::string json, co_await http::json_body_text(req));
//     QM_CO_TRY(NewItemBody body, http::json_shape<NewItemBody>(json, read_new_item_body));
//     ...
//   }
//
// `json_shape` takes a function `common::Result<T>(common::json::Reader&)`
// (a record reader of common/json_reader.hpp); pass a named function, not a
// lambda written inside the co_await expression (see runtime/blocking.hpp).

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/json_reader.hpp"
#include "common/result.hpp"
#include "server/http/form.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"

namespace server::http {

// A value taken from a request, or the answer that refuses the request.
template <class T>
using Refusable = common::Result<T, Response>;

// Refusal texts.
inline constexpr std::string_view kQueryRejection = "Failed to deserialize query string: ";
inline constexpr std::string_view kPathRejection = "Invalid URL: ";
inline constexpr std::string_view kBodyBufferRejection = "Failed to buffer the request body: ";
inline constexpr std::string_view kBodyUtf8Rejection = "Request body didn't contain valid UTF-8: ";
inline constexpr std::string_view kJsonContentTypeRejection =
    "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view kJsonSyntaxRejection = "Failed to parse the request body as JSON: ";
inline constexpr std::string_view kJsonShapeRejection =
    "Failed to deserialize the JSON body into the target type: ";

// ---- Values of query fields and path parameters: integers, floats,
// booleans and text.
template <class T>
concept ValueType = std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t> ||
    std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, float> ||
    std::is_same_v<T, double> || std::is_same_v<T, bool> || std::is_same_v<T, std::string>;

// `text` read as a `T`, or the reason it does not fit as the message (kind
// `invalid_input`). Integers: decimal digits, a leading "+" (or "-" for the
// signed ones); floats: decimal with an optional exponent, "inf",
// "infinity" and "nan" in any letter case; booleans: "true" or "false";
// text: anything (bytes that are not UTF-8 become U+FFFD).
template <ValueType T>
common::Result<T> parse_value(std::string_view text);

// The name a path refusal gives a value type.
template <ValueType T>
constexpr std::string_view value_type_name() {
  if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  if constexpr (std::is_same_v<T, float>) return "f32";
  if constexpr (std::is_same_v<T, double>) return "f64";
  if constexpr (std::is_same_v<T, bool>) return "bool";
  if constexpr (std::is_same_v<T, std::string>) return "String";
}

// ---- Query records

template <class Q, class M>
struct QueryField {
  std::string_view name;
  M Q::*member;
};

template <class Q, class M>
constexpr QueryField<Q, M> field(std::string_view name, M Q::*member) {
  return {name, member};
}

Response query_rejection(std::string_view reason);

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class M>
common::Status parse_member(std::string_view text, M& member) {
  if constexpr (is_optional<M>::value) {
    QM_TRY(member, parse_value<typename M::value_type>(text));
  } else {
    QM_TRY(member, parse_value<M>(text));
  }
  return {};
}

// The reason of a refusal is the failure's message.
template <class Q, class Fields, std::size_t... I>
common::Status read_query(std::string_view query, Q& out, const Fields& fields, std::index_sequence<I...>) {
  std::array<bool, sizeof...(I)> seen{};
  common::Status read;
  for_each_form_pair(query, [&](std::string&& key, std::string&& value) {
    auto try_field = [&](auto index) {
      constexpr std::size_t k = decltype(index)::value;
      const auto& f = std::get<k>(fields);
      if (f.name != key) return false;
      if (seen[k]) {
        read =
            common::Error("duplicate field `" + std::string(f.name) + "`", common::ErrorKind::invalid_input);
      } else {
        seen[k] = true;
        read = parse_member(value, out.*(f.member));
      }
      return true;
    };
    (try_field(std::integral_constant<std::size_t, I>{}) || ...);
    return read.ok();
  });
  if (!read) return read;
  auto check_present = [&](auto index) {
    constexpr std::size_t k = decltype(index)::value;
    using M = std::remove_cvref_t<decltype(out.*(std::get<k>(fields).member))>;
    if (is_optional<M>::value || seen[k]) return false;
    read = common::Error("missing field `" + std::string(std::get<k>(fields).name) + "`",
                         common::ErrorKind::invalid_input);
    return true;
  };
  (check_present(std::integral_constant<std::size_t, I>{}) || ...);
  return read;
}

}  // namespace detail

// The query string read into the record `Q` (see above); a request without
// a query string reads as an empty one.
template <class Q>
Refusable<Q> query(const Request& req) {
  Q out{};
  const auto fields = Q::query_fields();
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  common::Status read = detail::read_query(req.query().value_or(std::string_view()), out, fields,
                                           std::make_index_sequence<n>{});
  if (!read) return query_rejection(read.error().message);
  return out;
}

// ---- Path parameters

Response path_rejection(std::string_view value, std::string_view type_name);

// The path parameter `name` of the matched route, percent-decoded and
// parsed as `T`.
template <ValueType T>
Refusable<T> path_param(const Request& req, std::string_view name) {
  auto raw = req.param(name);
  if (!raw) return Response::text(500, "no path parameter " + std::string(name));
  const std::string decoded = percent_decode(*raw, false);
  common::Result<T> value = parse_value<T>(decoded);
  if (!value) return path_rejection(decoded, value_type_name<T>());
  return std::move(value).value();
}

// ---- Bodies

// The body's bytes, at most kBodyLimit of them.
boost::asio::awaitable<Refusable<std::string>> bytes_body(Request& req);
// The body as UTF-8 text.
boost::asio::awaitable<Refusable<std::string>> utf8_body(Request& req);
// True for "application/json" and "application/…+json", parameters allowed.
bool is_json_content_type(std::optional<std::string_view> content_type);
// The body of a request that says it is JSON, checked to be one JSON value.
boost::asio::awaitable<Refusable<std::string>> json_body_text(Request& req);

Response json_shape_rejection(std::string_view reason);

// `text` (from json_body_text) read by `read` into a `T`, which must
// consume the whole value.
template <class T, class Read>
Refusable<T> json_shape(std::string_view text, Read&& read) {
  common::json::Reader reader(text);
  common::Result<T> value = read(reader);
  if (!value) return json_shape_rejection(value.error().message);
  if (auto end = reader.end(); !end) return json_shape_rejection(end.error().message);
  return std::move(value).value();
}

}  // namespace server::http
