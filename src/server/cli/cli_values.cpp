/*
 * Reads command-line value texts into typed values. parse_value picks a reader by kind. Paths keep
 * their raw bytes; every other kind must first be valid UTF-8. Port and U32 use
 * parse_signed_in_range, which accepts a sign but allows no negative other than zero. U64 and both
 * sides of a resolution use parse_unsigned, which accepts only '+'. A frame list splits on commas
 * and reads each item as a U32. Errors are bare reasons; the caller adds the option and the text
 * in front of them.
 */
#include <charconv>
#include <limits>
#include <string>

#include "common/utf8.hpp"
#include "server/cli/cli_definition.hpp"

namespace server {

namespace {

// Returns false for an empty string, so "", "+" and "-" are rejected as not decimal.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

namespace cli {

common::Result<std::uint64_t> parse_signed_in_range(std::string_view text, std::uint64_t max) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (!all_digits(digits)) return common::Error("not a decimal integer");
  // Every digit string is read in base 10: "010" is ten.
  std::uint64_t magnitude = 0;
  // all_digits has already passed, so from_chars reads the whole string, and its only possible
  // error is result_out_of_range.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, 10);
  (void)end;
  // Matches the 64-bit signed range: a negative magnitude may reach 2^63, a positive one only
  // 2^63-1. So "9223372036854775808" is "number too large", while "-9223372036854775808" gets past
  // this check.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (ec == std::errc::result_out_of_range || magnitude > limit) {
    return common::Error(negative ? "number too small" : "number too large");
  }
  // "-0" is accepted as 0. "-5" with max 65535 fails with "-5 is not in 0..=65535".
  if ((negative && magnitude != 0) || magnitude > max) {
    return common::Error(std::string(text) + " is not in 0..=" + std::to_string(max));
  }
  return magnitude;
}

common::Result<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (!all_digits(digits)) return common::Error("not an unsigned decimal integer");
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
  (void)end;
  // Exceeding `max` and overflowing 64 bits give the same message.
  if (ec == std::errc::result_out_of_range || value > max) return common::Error("number too large");
  return value;
}

namespace {

common::Result<Value> parse_frames(std::string_view text) {
  std::vector<std::uint32_t> frames;
  // A text with no comma is one item and its error is passed through unprefixed. For "" that error
  // is "not a decimal integer" from the reader.
  const bool several = text.find(',') != std::string_view::npos;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // For "4,5" the items are "4" and "5". For "1,,3" or "1," an empty item is found and the whole
    // list is rejected.
    const std::string_view item =
        text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    if (item.empty() && several) return common::Error("empty item in a comma-separated list");
    auto n = parse_signed_in_range(item, std::numeric_limits<std::uint32_t>::max());
    if (!n) {
      if (several) return n.error().prefixed("item '" + std::string(item) + "': ");
      return std::move(n).error();
    }
    frames.push_back(static_cast<std::uint32_t>(*n));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return Value(std::move(frames));
}

}  // namespace

common::Result<Value> parse_value(ValueKind kind, std::string_view text) {
  // Checked before the UTF-8 test, so a path may hold any bytes.
  if (kind == ValueKind::Path) return Value(std::filesystem::path(std::string(text)));
  if (!common::is_valid_utf8(text)) return common::Error("invalid UTF-8");
  switch (kind) {
    case ValueKind::Text:
      return Value(std::string(text));
    case ValueKind::Port: {
      auto n = parse_signed_in_range(text, std::numeric_limits<std::uint16_t>::max());
      if (!n) return std::move(n).error();
      return Value(*n);
    }
    case ValueKind::U32: {
      auto n = parse_signed_in_range(text, std::numeric_limits<std::uint32_t>::max());
      if (!n) return std::move(n).error();
      return Value(*n);
    }
    case ValueKind::U64: {
      auto n = parse_unsigned(text, std::numeric_limits<std::uint64_t>::max());
      if (!n) return std::move(n).error();
      return Value(*n);
    }
    case ValueKind::FrameList:
      return parse_frames(text);
    case ValueKind::FontAlias: {
      auto a = parse_font_alias(text);
      if (!a) return std::move(a).error();
      return Value(std::move(*a));
    }
    case ValueKind::Resolution: {
      auto r = parse_target_resolution(text);
      if (!r) return std::move(r).error();
      return Value(*r);
    }
    case ValueKind::Flag:
      return Value(true);
    case ValueKind::Path:
      break;
  }
  return common::Error("unsupported value kind");
}

}  // namespace cli

common::Result<FontAlias> parse_font_alias(std::string_view value) {
  if (!common::is_valid_utf8(value)) return common::Error("invalid UTF-8");
  const std::size_t eq = value.find('=');
  if (eq == std::string_view::npos) {
    return common::Error("expected GENERIC=FONTNAME, got '" + std::string(value) + "'");
  }
  // Splits at the first '=', so "sans=A=B" gives "sans" and "A=B". Either side may be empty.
  return FontAlias{std::string(value.substr(0, eq)), std::string(value.substr(eq + 1))};
}

common::Result<TargetResolution> parse_target_resolution(std::string_view value) {
  if (!common::is_valid_utf8(value)) return common::Error("invalid UTF-8");
  // Splits at the first 'x'. "1920x1080" gives 1920 and 1080; "0x10" reads width 0 and fails the
  // zero check.
  const std::size_t x = value.find('x');
  if (x == std::string_view::npos) {
    return common::Error("expected WxH format, got '" + std::string(value) + "'");
  }
  const std::string_view width_text = value.substr(0, x);
  const std::string_view height_text = value.substr(x + 1);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  auto width = cli::parse_unsigned(width_text, kMax);
  if (!width) return common::Error("invalid width '" + std::string(width_text) + "'");
  auto height = cli::parse_unsigned(height_text, kMax);
  if (!height) return common::Error("invalid height '" + std::string(height_text) + "'");
  if (*width == 0 || *height == 0) return common::Error("width and height must be greater than zero");
  // Both parts were capped at kMax, so the casts keep their values.
  return TargetResolution{static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height)};
}

}  // namespace server
