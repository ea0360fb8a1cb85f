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
//   boost::asio::awaitable<http::Response> frames_handler(AppState state, http::Request& req) {
//     QM_EXTRACT(FramesQuery q, http::query<FramesQuery>(req));
//     QM_EXTRACT(std::uint32_t n, http::path_param<std::uint32_t>(req, "n"));
//     QM_EXTRACT(std::string text, co_await http::utf8_body(req));
//     QM_EXTRACT(std::string json, co_await http::json_body_text(req));
//     QM_EXTRACT(NewItemBody body, http::json_shape<NewItemBody>(json, read_new_item_body));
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
#include <variant>

#include "common/json_reader.hpp"
#include "common/result.hpp"
#include "server/http/form.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"

namespace server::http {

// A value taken from a request, or the answer that refuses the request.
template <class T>
class [[nodiscard]] Extracted {
 public:
  Extracted(T value) : v_(std::in_place_index<0>, std::move(value)) {}                 // NOLINT
  Extracted(Response rejection) : v_(std::in_place_index<1>, std::move(rejection)) {}  // NOLINT

  [[nodiscard]] bool ok() const { return v_.index() == 0; }
  T& value() & { return *std::get_if<0>(&v_); }
  T&& value() && { return std::move(*std::get_if<0>(&v_)); }
  Response&& rejection() && { return std::move(*std::get_if<1>(&v_)); }
  const Response& rejection() const& { return *std::get_if<1>(&v_); }

 private:
  std::variant<T, Response> v_;
};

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

// ---- Values of query fields and path parameters. Each parser answers the
// reason a text does not fit, or none. Integers: decimal digits, a leading
// "+" (or "-" for the signed ones); floats: decimal with an optional
// exponent, "inf", "infinity" and "nan" in any letter case; booleans: "true"
// or "false"; text: anything (bytes that are not UTF-8 become U+FFFD).
std::optional<std::string> parse_value(std::string_view text, std::uint32_t& out);
std::optional<std::string> parse_value(std::string_view text, std::uint64_t& out);
std::optional<std::string> parse_value(std::string_view text, std::int32_t& out);
std::optional<std::string> parse_value(std::string_view text, std::int64_t& out);
std::optional<std::string> parse_value(std::string_view text, float& out);
std::optional<std::string> parse_value(std::string_view text, double& out);
std::optional<std::string> parse_value(std::string_view text, bool& out);
std::optional<std::string> parse_value(std::string_view text, std::string& out);

// The name a path rejection gives a value type: u32, u64, i32, i64, f32,
// f64, bool, String.
std::string_view value_type_name(const std::uint32_t*);
std::string_view value_type_name(const std::uint64_t*);
std::string_view value_type_name(const std::int32_t*);
std::string_view value_type_name(const std::int64_t*);
std::string_view value_type_name(const float*);
std::string_view value_type_name(const double*);
std::string_view value_type_name(const bool*);
std::string_view value_type_name(const std::string*);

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
std::optional<std::string> parse_member(std::string_view text, M& member) {
  if constexpr (is_optional<M>::value) {
    typename M::value_type v{};
    auto error = parse_value(text, v);
    if (!error) member = std::move(v);
    return error;
  } else {
    return parse_value(text, member);
  }
}

template <class Q, class Fields, std::size_t... I>
std::optional<std::string> read_query(std::string_view query, Q& out, const Fields& fields,
                                      std::index_sequence<I...>) {
  std::array<bool, sizeof...(I)> seen{};
  std::optional<std::string> error;
  for_each_form_pair(query, [&](std::string&& key, std::string&& value) {
    auto try_field = [&](auto index) {
      constexpr std::size_t k = decltype(index)::value;
      const auto& f = std::get<k>(fields);
      if (f.name != key) return false;
      if (seen[k]) {
        error = "duplicate field `" + std::string(f.name) + "`";
      } else {
        seen[k] = true;
        error = parse_member(value, out.*(f.member));
      }
      return true;
    };
    (try_field(std::integral_constant<std::size_t, I>{}) || ...);
    return !error;
  });
  if (error) return error;
  auto check_present = [&](auto index) {
    constexpr std::size_t k = decltype(index)::value;
    using M = std::remove_cvref_t<decltype(out.*(std::get<k>(fields).member))>;
    if (is_optional<M>::value || seen[k]) return false;
    error = "missing field `" + std::string(std::get<k>(fields).name) + "`";
    return true;
  };
  (check_present(std::integral_constant<std::size_t, I>{}) || ...);
  return error;
}

}  // namespace detail

// The query string read into the record `Q` (see above); a request without
// a query string reads as an empty one.
template <class Q>
Extracted<Q> query(const Request& req) {
  Q out{};
  const auto fields = Q::query_fields();
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  auto error = detail::read_query(req.query().value_or(std::string_view()), out, fields,
                                  std::make_index_sequence<n>{});
  if (error) return query_rejection(*error);
  return out;
}

// ---- Path parameters

Response path_rejection(std::string_view value, std::string_view type_name);

// The path parameter `name` of the matched route, percent-decoded and
// parsed as `T`.
template <class T>
Extracted<T> path_param(const Request& req, std::string_view name) {
  auto raw = req.param(name);
  if (!raw) return Response::text(500, "no path parameter " + std::string(name));
  const std::string decoded = percent_decode(*raw, false);
  T out{};
  if (parse_value(decoded, out))
    return path_rejection(decoded, value_type_name(static_cast<const T*>(nullptr)));
  return out;
}

// ---- Bodies

// The body's bytes, at most kBodyLimit of them.
boost::asio::awaitable<Extracted<std::string>> bytes_body(Request& req);
// The body as UTF-8 text.
boost::asio::awaitable<Extracted<std::string>> utf8_body(Request& req);
// True for "application/json" and "application/…+json", parameters allowed.
bool is_json_content_type(std::optional<std::string_view> content_type);
// The body of a request that says it is JSON, checked to be one JSON value.
boost::asio::awaitable<Extracted<std::string>> json_body_text(Request& req);

Response json_shape_rejection(std::string_view reason);

// `text` (from json_body_text) read by `read` into a `T`, which must
// consume the whole value.
template <class T, class Read>
Extracted<T> json_shape(std::string_view text, Read&& read) {
  common::json::Reader reader(text);
  common::Result<T> value = read(reader);
  if (!value) return json_shape_rejection(value.error().message);
  if (auto end = reader.end(); !end) return json_shape_rejection(end.error().message);
  return std::move(value).value();
}

}  // namespace server::http

// Takes a value out of an `Extracted` in a handler, or answers with its
// rejection: QM_EXTRACT(FramesQuery q, http::query<FramesQuery>(req)).
#define QM_EXTRACT(decl, expr) QM_EXTRACT_IMPL(QM_CONCAT(qm_extract_, __LINE__), decl, expr)
#define QM_EXTRACT_IMPL(tmp, decl, expr)               \
  auto tmp = (expr);                                   \
  if (!tmp.ok()) co_return std::move(tmp).rejection(); \
  decl = std::move(tmp).value()
