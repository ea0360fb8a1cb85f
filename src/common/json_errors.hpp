#pragma once
// The messages of the JSON reader and of the record readers built on it.
// Record readers create these without a position; the reader appends
// " at line L column C" where it stopped (see json_reader.hpp).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "common/json_value.hpp"
#include "common/result.hpp"

namespace common::json {

// Syntax messages.
inline constexpr std::string_view kEofWhileParsingList = "EOF while parsing a list";
inline constexpr std::string_view kEofWhileParsingObject = "EOF while parsing an object";
inline constexpr std::string_view kEofWhileParsingString = "EOF while parsing a string";
inline constexpr std::string_view kEofWhileParsingValue = "EOF while parsing a value";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedSomeIdent = "expected ident";
inline constexpr std::string_view kExpectedSomeValue = "expected value";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidUnicodeCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlCharacterWhileParsingString =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyMustBeAString = "key must be a string";
inline constexpr std::string_view kLoneLeadingSurrogateInHexEscape = "lone leading surrogate in hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kRecursionLimitExceeded = "recursion limit exceeded";

// How a found value is named in "invalid type" and "invalid value" messages:
// null, boolean `true`, integer `5`, integer `-1`, floating point `2.5`,
// string "text" (quoted in the diagnostic string form), sequence, map.
std::string describe(const Value& value);
std::string describe_unsigned(std::uint64_t v);
std::string describe_signed(std::int64_t v);
std::string describe_float(double v);
std::string describe_bool(bool v);
std::string describe_string(std::string_view s);
inline constexpr std::string_view kDescribeNull = "null";
inline constexpr std::string_view kDescribeSequence = "sequence";
inline constexpr std::string_view kDescribeMap = "map";

Error invalid_type(std::string_view found, std::string_view expected);
Error invalid_type(const Value& found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view field);
Error duplicate_field(std::string_view field);
// "unknown variant `x`, expected one of `a`, `b`, `c`" (two names: "`a` or `b`").
Error unknown_variant(std::string_view variant, std::span<const std::string_view> expected);
Error unknown_variant(std::string_view variant, std::initializer_list<std::string_view> expected);

// "3 elements in sequence", "1 element in sequence": what a fixed-length
// record expects when it is given too many elements.
std::string elements_in_sequence(std::size_t n);

// A place in a text: the line is 1 plus the line feeds before the place, the
// column the number of bytes between the last line feed before it (or the
// start) and the place.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 0;
};
TextPosition position_of(std::string_view text, std::size_t offset);
// message + " at line L column C"
Error at_position(std::string_view message, std::string_view text, std::size_t offset);

}  // namespace common::json
