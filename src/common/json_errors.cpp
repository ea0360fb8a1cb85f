/*
 * Builds the text of JSON decoding errors. Found values are described by kind: numbers go through
 * to_string or the short float form, and strings through the quoted diagnostic form. The
 * descriptions are combined with the expected text into "invalid type/value/length" messages.
 * Field and variant errors quote their names in backticks. A message can be tied to a place in the
 * source text with at_position, which turns a byte offset into a line and column.
 */
#include "common/json_errors.hpp"

#include <algorithm>

#include "common/debug_text.hpp"
#include "common/float_text.hpp"

namespace common::json {

std::string describe_unsigned(std::uint64_t v) {
  return "integer `" + std::to_string(v) + "`";
}
std::string describe_signed(std::int64_t v) {
  return "integer `" + std::to_string(v) + "`";
}
std::string describe_float(double v) {
  // Uses the short form with a minus-only exponent, so 2.5 reads "floating point `2.5`" and 1e-6
  // reads "floating point `1e-6`".
  return "floating point `" + f64_short(v) + "`";
}
std::string describe_bool(bool v) {
  return v ? "boolean `true`" : "boolean `false`";
}
// Text is quoted and escaped, so a value with a newline reads string "a\nb".
std::string describe_string(std::string_view s) {
  std::string out = "string ";
  append_debug_str(out, s);
  return out;
}

// Arrays and objects are described by kind only; their contents are not shown.
std::string describe(const Value& value) {
  switch (value.kind) {
    case Kind::Null:
      return std::string(kDescribeNull);
    case Kind::Bool:
      return describe_bool(value.boolean);
    case Kind::UInt:
      return describe_unsigned(value.uint);
    case Kind::Int:
      return describe_signed(value.sint);
    case Kind::Float:
      return describe_float(value.real);
    case Kind::String:
      return describe_string(value.str());
    case Kind::Array:
      return std::string(kDescribeSequence);
    case Kind::Object:
      return std::string(kDescribeMap);
  }
  // Reached only for a kind outside the listed enumerators, which gives an empty description.
  return {};
}

Error invalid_type(std::string_view found, std::string_view expected) {
  std::string m = "invalid type: ";
  m.append(found).append(", expected ").append(expected);
  return Error(std::move(m));
}
Error invalid_type(const Value& found, std::string_view expected) {
  return invalid_type(describe(found), expected);
}
Error invalid_value(std::string_view found, std::string_view expected) {
  std::string m = "invalid value: ";
  m.append(found).append(", expected ").append(expected);
  return Error(std::move(m));
}
Error invalid_length(std::size_t length, std::string_view expected) {
  std::string m = "invalid length ";
  m.append(std::to_string(length)).append(", expected ").append(expected);
  return Error(std::move(m));
}
Error missing_field(std::string_view field) {
  std::string m = "missing field `";
  m.append(field).append("`");
  return Error(std::move(m));
}
Error duplicate_field(std::string_view field) {
  std::string m = "duplicate field `";
  m.append(field).append("`");
  return Error(std::move(m));
}

// Lists the expected names by count. None gives "there are no variants". One gives "expected `a`".
// Two give "expected `a` or `b`". Three or more give "expected one of `a`, `b`, `c`".
Error unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  std::string m = "unknown variant `";
  m.append(variant).append("`, ");
  if (expected.empty()) {
    m.append("there are no variants");
    return Error(std::move(m));
  }
  m.append("expected ");
  if (expected.size() == 1) {
    m.append("`").append(expected[0]).append("`");
  } else if (expected.size() == 2) {
    m.append("`").append(expected[0]).append("` or `").append(expected[1]).append("`");
  } else {
    m.append("one of ");
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i > 0) m.append(", ");
      m.append("`").append(expected[i]).append("`");
    }
  }
  return Error(std::move(m));
}
Error unknown_variant(std::string_view variant, std::initializer_list<std::string_view> expected) {
  return unknown_variant(variant, std::span<const std::string_view>(expected.begin(), expected.size()));
}

// Only a count of exactly 1 takes the singular; 0 gives "0 elements in sequence".
std::string elements_in_sequence(std::size_t n) {
  return n == 1 ? std::string("1 element in sequence") : std::to_string(n) + " elements in sequence";
}

// An offset past the end is clamped to the text's size. Each newline before the offset adds one to
// the default line. The column is the byte count since the last such newline, so in "ab\ncd"
// offset 4 is one line down at column 1. Bytes are counted, not characters.
TextPosition position_of(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  TextPosition p;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = offset - line_start;
  return p;
}

// Appends " at line L column C" with the values from position_of.
Error at_position(std::string_view message, std::string_view text, std::size_t offset) {
  TextPosition p = position_of(text, offset);
  std::string m(message);
  m.append(" at line ").append(std::to_string(p.line)).append(" column ").append(std::to_string(p.column));
  return Error(std::move(m));
}

}  // namespace common::json
