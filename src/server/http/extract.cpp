/*
 * Turns request text into typed values, and turns failures into refusal responses. Query fields
 * and path values go through parse_value. It dispatches by type: hand-written integer parsers, a
 * grammar check and then the C-locale strtof_l/strtod_l for floats, exact words for booleans, and
 * lossy UTF-8 for text. The body extractors read through req.read_body(kBodyLimit) and map a
 * too-large read to 413 and any other read failure to 400. They may then check UTF-8 or JSON
 * syntax before they hand back the raw bytes.
 */
#include "server/http/extract.hpp"

#include <locale.h>
#include <stdlib.h>

#include <limits>

#include "common/trim.hpp"
#include "common/utf8.hpp"

namespace server::http {

namespace {

// These messages become the reason text of a query refusal, so changing them changes what clients
// see.
constexpr std::string_view kEmptyInteger = "cannot parse integer from empty string";
constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kTooSmall = "number too small to fit in target type";
constexpr std::string_view kEmptyFloat = "cannot parse float from empty string";
constexpr std::string_view kInvalidFloat = "invalid float literal";
constexpr std::string_view kInvalidBool = "provided string was not `true` or `false`";

// A text that does not fit its type.
common::Error unfit(std::string_view reason) {
  return common::Error(std::string(reason), common::ErrorKind::invalid_input);
}

// Digits only, after at most one '+'. Every other byte, '-' included, is refused before any
// arithmetic, so the overflow loop sees only 0-9.
template <class U>
common::Result<U> parse_unsigned(std::string_view text) {
  if (text.empty()) return unfit(kEmptyInteger);
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return unfit(kInvalidDigit);
  for (char c : digits) {
    if (c < '0' || c > '9') return unfit(kInvalidDigit);
  }
  U value = 0;
  for (char c : digits) {
    const U d = static_cast<U>(c - '0');
    // The check comes before the multiply, so the value never wraps. For uint32 "4294967296",
    // value is 429496729 after nine digits, and (4294967295-6)/10 is 429496728, so it is refused.
    // With a final 5 the bound is 429496729, and 4294967295 is accepted.
    if (value > (std::numeric_limits<U>::max() - d) / 10) return unfit(kTooLarge);
    value = static_cast<U>(value * 10 + d);
  }
  return value;
}

template <class S>
common::Result<S> parse_signed(std::string_view text) {
  using U = std::make_unsigned_t<S>;
  if (text.empty()) return unfit(kEmptyInteger);
  const bool negative = text.front() == '-';
  std::string_view digits = text;
  if (negative || digits.front() == '+') digits.remove_prefix(1);
  // A lone sign has no digits: "+" and "-" are refused as invalid digits, not as empty.
  if (digits.empty()) return unfit(kInvalidDigit);
  for (char c : digits) {
    if (c < '0' || c > '9') return unfit(kInvalidDigit);
  }
  // The magnitude may reach max + 1 when negative.
  const U limit = static_cast<U>(std::numeric_limits<S>::max()) + (negative ? 1 : 0);
  // For int32 the limit is 2147483647, or 2147483648 after a '-'. So "-2147483648" passes the same
  // check as the unsigned parser, and an overflow while negative reports "too small".
  U magnitude = 0;
  for (char c : digits) {
    const U d = static_cast<U>(c - '0');
    if (magnitude > (limit - d) / 10) return unfit(negative ? kTooSmall : kTooLarge);
    magnitude = static_cast<U>(magnitude * 10 + d);
  }
  // Negating in the unsigned type wraps modulo 2^N, and the conversion back to S is modular in
  // C++20. So magnitude 2147483648 yields INT32_MIN with no signed overflow.
  return negative ? static_cast<S>(U(0) - magnitude) : static_cast<S>(magnitude);
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return iequals(a, b);
}

// Decimal floating-point text: [+-] (digits [. digits] | . digits) [e [+-] digits],
// or inf, infinity, nan.
bool is_float_literal(std::string_view s) {
  // One sign is stripped, then the special words are matched in any case, so "-Infinity" and "NaN"
  // pass. Hex floats and a second sign do not.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (iequals_ascii(s, "inf") || iequals_ascii(s, "infinity") || iequals_ascii(s, "nan")) return true;
  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  // At least one digit on either side of the point: ".5" and "5." pass, a lone "." does not.
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    // An exponent marker needs digits, so "1e" and "1e+" are refused.
    if (exp_digits == 0) return false;
  }
  // Trailing bytes, such as a space or "1.0f", make the whole text invalid.
  return i == s.size();
}

locale_t c_locale() {
  // Built once on first use and then shared. The C locale keeps '.' as the decimal point whatever
  // the process locale is.
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

template <class F>
common::Result<F> parse_float(std::string_view text) {
  if (text.empty()) return unfit(kEmptyFloat);
  if (!is_float_literal(text)) return unfit(kInvalidFloat);
  // The grammar is checked, so the C reader sees only plain decimal text;
  // it rounds correctly and gives infinity or zero beyond the range.
  const std::string copy(text);
  if constexpr (std::is_same_v<F, float>) {
    // No end pointer is read, because is_float_literal has already decided that the whole text is
    // a literal.
    return strtof_l(copy.c_str(), nullptr, c_locale());
  } else {
    return strtod_l(copy.c_str(), nullptr, c_locale());
  }
}

Response buffer_rejection(const common::Error& error) {
  // A body over the limit (kind too_large) gets 413 and any other read failure gets 400. Both
  // carry the error's message prefixed with kBodyBufferRejection.
  return Response::text(error.kind == common::ErrorKind::too_large ? 413 : 400,
                        error.prefixed(kBodyBufferRejection).message);
}

// Where the first ill-formed sequence of `bytes` starts, in the words of the
// refusal.
std::string utf8_problem(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t start = i;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    // A negative result marks the first ill-formed sequence, which is reported by the byte offset
    // where it starts. For "ab\xff" that offset is 2.
    if (common::decode_utf8(bytes, i) < 0) {
      return "invalid utf-8 sequence from index " + std::to_string(start);
    }
  }
  // Reached when this scan finds no ill-formed sequence; a general reason is given then.
  return "invalid utf-8";
}

}  // namespace

template <ValueType T>
common::Result<T> parse_value(std::string_view text) {
  if constexpr (std::is_same_v<T, bool>) {
    // Case-sensitive: "True" and "1" are refused.
    if (text == "true") return true;
    if (text == "false") return false;
    return unfit(kInvalidBool);
  } else if constexpr (std::is_same_v<T, std::string>) {
    // Text never fails. Valid UTF-8 is copied as it is, and anything else is converted lossily
    // instead of refusing the request.
    return common::is_valid_utf8(text) ? std::string(text) : common::utf8_lossy(text);
  } else if constexpr (std::is_floating_point_v<T>) {
    return parse_float<T>(text);
  } else if constexpr (std::is_signed_v<T>) {
    return parse_signed<T>(text);
  } else {
    return parse_unsigned<T>(text);
  }
}

// These eight instantiations are exactly the ValueType types, which lets the template body stay in
// this file.
template common::Result<std::uint32_t> parse_value(std::string_view);
template common::Result<std::uint64_t> parse_value(std::string_view);
template common::Result<std::int32_t> parse_value(std::string_view);
template common::Result<std::int64_t> parse_value(std::string_view);
template common::Result<float> parse_value(std::string_view);
template common::Result<double> parse_value(std::string_view);
template common::Result<bool> parse_value(std::string_view);
template common::Result<std::string> parse_value(std::string_view);

Response query_rejection(std::string_view reason) {
  return Response::text(400, std::string(kQueryRejection) + std::string(reason));
}

Response path_rejection(std::string_view value, std::string_view type_name) {
  // Percent-decoded bytes need not be UTF-8, so the echoed value is converted lossily before it
  // goes into the text response.
  return Response::text(400, std::string(kPathRejection) + "Cannot parse `" + common::utf8_lossy(value) +
                                 "` to a `" + std::string(type_name) + "`");
}

Response json_shape_rejection(std::string_view reason) {
  // 422, unlike the 400 for a syntax error: the body is well-formed JSON, but the reader given to
  // json_shape refused its shape.
  return Response::text(422, std::string(kJsonShapeRejection) + std::string(reason));
}

boost::asio::awaitable<Refusable<std::string>> bytes_body(Request& req) {
  BodyRead got = co_await req.read_body(kBodyLimit);
  if (!got) co_return buffer_rejection(got.error());
  co_return std::move(got).value();
}

boost::asio::awaitable<Refusable<std::string>> utf8_body(Request& req) {
  BodyRead got = co_await req.read_body(kBodyLimit);
  if (!got) co_return buffer_rejection(got.error());
  // The whole body is read before the check, so the size limit and its 413 come before any 400 for
  // bad UTF-8.
  if (!common::is_valid_utf8(*got)) {
    co_return Response::text(400, std::string(kBodyUtf8Rejection) + utf8_problem(*got));
  }
  co_return std::move(got).value();
}

bool is_json_content_type(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  // Parameters after ';' are dropped and surrounding whitespace trimmed. Type and subtype compare
  // case-insensitively, so "Application/JSON; charset=utf-8" matches.
  const std::string_view mime = common::trim_ows(content_type->substr(0, content_type->find(';')));
  const std::size_t slash = mime.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = mime.substr(0, slash);
  const std::string_view subtype = mime.substr(slash + 1);
  if (!iequals(type, "application")) return false;
  if (iequals(subtype, "json")) return true;
  // A size above 5 requires a name before "+json". "application/vnd.api+json" passes, but a bare
  // "application/+json" does not.
  return subtype.size() > 5 && iequals(subtype.substr(subtype.size() - 5), "+json");
}

boost::asio::awaitable<Refusable<std::string>> json_body_text(Request& req) {
  // The content type is checked first, so a wrong type gets 415 without the body being read.
  if (!is_json_content_type(req.header("content-type"))) {
    co_return Response::text(415, std::string(kJsonContentTypeRejection));
  }
  BodyRead got = co_await req.read_body(kBodyLimit);
  if (!got) co_return buffer_rejection(got.error());
  // Parsed only to check the syntax. The parsed value is dropped and the original text returned,
  // which json_shape then reads again with its own Reader.
  auto parsed = common::json::parse(*got);
  if (!parsed) co_return Response::text(400, std::string(kJsonSyntaxRejection) + parsed.error().message);
  co_return std::move(got).value();
}

}  // namespace server::http
