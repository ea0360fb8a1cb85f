/*
 * Tests the JSON parser in several ways: syntax errors and the line and column of each, value
 * kinds and byte offsets, numbers checked against the C library's conversions, and agreement
 * between the Quick and Careful readings. It also tests the streaming Reader's skip_value and
 * read_map with the errors of a record, and the conversions of parsed values. parse_error and
 * outcome reduce a parse to one string, either the message or a dump of the whole tree. Tables can
 * then list successes and errors side by side, and two readings can be compared by string
 * equality.
 */
#include "common/json_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/one_edit.hpp"

namespace {

using common::json::Kind;
using common::json::Reader;

// Returns "ok" for a successful parse, so one table column can hold both results.
std::string parse_error(std::string_view text) {
  auto r = common::json::parse(text);
  return r.ok() ? std::string("ok") : r.error().message;
}

struct Case {
  std::string text;
  std::string message;
};

TEST(JsonReader, SyntaxMessagesAndPositions) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[ ", "EOF while parsing a list at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[]a", "trailing characters at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{ ", "EOF while parsing an object at line 1 column 2"},
      {"{1", "key must be a string at line 1 column 2"},
      {"{ \"a\"", "EOF while parsing an object at line 1 column 5"},
      {"{\"a\" 1", "expected `:` at line 1 column 6"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1 1", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{}a", "trailing characters at line 1 column 3"},
      {"+", "expected value at line 1 column 1"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"00", "invalid number at line 1 column 2"},
      {"0.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"100e777777777777777777777777777", "number out of range at line 1 column 14"},
      {"n", "EOF while parsing a value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"\"", "EOF while parsing a string at line 1 column 1"},
      {"\"lol", "EOF while parsing a string at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12zz\"", "invalid escape at line 1 column 6"},
      {"\"\\uD83C\\uFFFF\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD83Cx\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\n\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\x1f\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {std::string(127, '[') + std::string(127, ']'), "ok"},
      {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
      {"\xc2\xa0[]", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << "text: " << c.text;
}

TEST(JsonReader, ValuesKeepTheirFormsAndPlaces) {
  // 18446744073709551616 is 2^64, one past the largest u64, so it becomes a Float. "-0" is also a
  // Float, which keeps its sign.
  auto doc =
      common::json::parse(R"({"a": [1, -2, 2.5, -0, 18446744073709551616], "b\u00e9": "x\ny", "c": null})");
  ASSERT_TRUE(doc.ok()) << doc.error().message;
  const auto& root = doc->root();
  ASSERT_EQ(root.kind, Kind::Object);
  ASSERT_EQ(root.members().size(), 3u);
  auto items = root.members()[0].value.elements();
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].kind, Kind::UInt);
  EXPECT_EQ(items[1].kind, Kind::Int);
  EXPECT_EQ(items[1].sint, -2);
  EXPECT_EQ(items[2].kind, Kind::Float);
  EXPECT_EQ(items[3].kind, Kind::Float);
  EXPECT_TRUE(std::signbit(items[3].real));
  EXPECT_EQ(items[4].kind, Kind::Float);
  // Offsets are byte indices into the text. The fifth number starts at byte 23.
  EXPECT_EQ(items[4].offset, 23u);
  EXPECT_EQ(root.members()[1].key, "b\xc3\xa9");
  EXPECT_EQ(root.members()[1].value.str(), "x\ny");
  EXPECT_TRUE(root.find("c")->is_null());
}

// Everything a document holds, places included, with every number's bits.
void dump(std::string& out, const common::json::Value& v) {
  // Each value is written as its byte offset, then a letter or bracket for its kind. Any change in
  // kind, place or content changes the string.
  out += std::to_string(v.offset) + ":";
  switch (v.kind) {
    case Kind::Null:
      out += "null";
      break;
    case Kind::Bool:
      out += v.boolean ? "true" : "false";
      break;
    case Kind::UInt:
      out += "u" + std::to_string(v.uint);
      break;
    case Kind::Int:
      out += "i" + std::to_string(v.sint);
      break;
    case Kind::Float: {
      // A float is written by its 64 bits, not by a printed form, so 0.0 and -0.0 differ, as do
      // doubles one unit apart.
      std::uint64_t bits;
      std::memcpy(&bits, &v.real, 8);
      out += "f" + std::to_string(bits);
      break;
    }
    case Kind::String:
      out += "\"" + std::string(v.str()) + "\"";
      break;
    case Kind::Array:
      out += "[";
      for (const auto& e : v.elements()) {
        dump(out, e);
        out += ",";
      }
      out += "]";
      break;
    case Kind::Object:
      out += "{";
      for (const auto& m : v.members()) {
        // Key offsets are written as well, so the two readings must also agree on where keys
        // start.
        out += std::to_string(m.key_offset) + "\"" + std::string(m.key) + "\"=";
        dump(out, m.value);
        out += ",";
      }
      out += "}";
      break;
  }
}

std::string outcome(std::string_view text, common::json::Reading reading) {
  auto r = common::json::parse(text, reading);
  // Errors are prefixed so they can never equal a dump, which always starts with an offset.
  if (!r.ok()) return "error: " + r.error().message;
  std::string out;
  dump(out, r->root());
  return out;
}

// Numbers of every length of digits, with and without a fraction and an
// exponent: each reads as the C library reads it (the nearest double,
// integers exactly), whether the one-pass conversion takes it or the
// careful one.
TEST(JsonReader, NumbersAreTheNearestDoublesOrExactIntegers) {
  // The fixed seed produces the same 30000 numbers on every run.
  std::mt19937_64 rng(20261217);
  // With leading set, the first digit is never 0, so a multi-digit whole part is valid JSON.
  auto digits = [&](int n, bool leading) {
    std::string s;
    for (int i = 0; i < n; ++i)
      s += static_cast<char>('0' + (i == 0 && leading ? 1 + rng() % 9 : rng() % 10));
    return s;
  };
  std::vector<std::string> numbers = {"0",
                                      "-0",
                                      "0.0",
                                      "-0.0",
                                      "1e22",
                                      "1e23",
                                      "9007199254740992.5",
                                      "9007199254740993",
                                      "9007199254740993.0",
                                      "4503599627370497.5",
                                      "0.1",
                                      "0.30000000000000004",
                                      "123456789012345678e-5",
                                      "1234567890123456789",
                                      "12345678901234567890",
                                      "18446744073709551615",
                                      "18446744073709551616",
                                      "-9223372036854775808",
                                      "-9223372036854775809",
                                      "5e-324",
                                      "2.2250738585072014e-308",
                                      "1.7976931348623157e308",
                                      "1e-400",
                                      "0e999999999999",
                                      "7e-23",
                                      "7e22",
                                      "1.5E+2",
                                      "1.5e-0022"};
  // A quarter of the numbers are negative. The whole part has 0 to 20 digits, 0 giving "0". Two
  // thirds get a fraction of 1 to 20 digits. A third get an exponent of 0 to 39, with an optional
  // sign.
  for (int i = 0; i < 30000; ++i) {
    std::string n = rng() % 4 == 0 ? "-" : "";
    const int whole = static_cast<int>(rng() % 21);
    n += whole == 0 ? "0" : digits(whole, true);
    if (rng() % 3 != 0) n += "." + digits(1 + static_cast<int>(rng() % 20), false);
    if (rng() % 3 == 0) {
      n += rng() % 2 ? "e" : "E";
      const int sign = static_cast<int>(rng() % 3);
      if (sign) n += sign == 1 ? "+" : "-";
      n += std::to_string(rng() % 40);
    }
    numbers.push_back(n);
  }
  std::string text = "[";
  for (std::size_t i = 0; i < numbers.size(); ++i) text += (i ? "," : "") + numbers[i];
  text += "]";
  auto doc = common::json::parse(text);
  ASSERT_TRUE(doc.ok()) << doc.error().message;
  const auto items = doc->root().elements();
  ASSERT_EQ(items.size(), numbers.size());
  // Every number must give the same kind and bits in both readings, not only the values checked
  // below.
  EXPECT_EQ(outcome(text, common::json::Reading::Quick), outcome(text, common::json::Reading::Careful));
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const std::string& n = numbers[i];
    const bool integer = n.find_first_of(".eE") == std::string::npos;
    const bool negative = n[0] == '-';
    errno = 0;
    // An unsigned integer is a UInt only if strtoull takes it without overflow. For example,
    // "18446744073709551615" is a UInt, while "18446744073709551616" sets errno and falls through
    // to Float. errno is cleared first because strtoull sets it only on failure.
    if (integer && !negative && (std::strtoull(n.c_str(), nullptr, 10), errno == 0)) {
      ASSERT_EQ(items[i].kind, Kind::UInt) << n;
      EXPECT_EQ(items[i].uint, std::strtoull(n.c_str(), nullptr, 10)) << n;
      continue;
    }
    errno = 0;
    const long long as_int = std::strtoll(n.c_str(), nullptr, 10);
    // A negative integer in long long range is an Int. "-0" gives 0 and stays a Float to keep its
    // sign, and "-9223372036854775809" overflows and also falls through.
    if (integer && negative && errno == 0 && as_int != 0) {
      ASSERT_EQ(items[i].kind, Kind::Int) << n;
      EXPECT_EQ(items[i].sint, as_int) << n;
      continue;
    }
    ASSERT_EQ(items[i].kind, Kind::Float) << n;
    // The bits must equal strtod's nearest double. This holds for the subnormal 5e-324 and for
    // 1e-400, which reads as zero, while 1e400 is a range error.
    const double expected = std::strtod(n.c_str(), nullptr);
    std::uint64_t want, got;
    std::memcpy(&want, &expected, 8);
    std::memcpy(&got, &items[i].real, 8);
    EXPECT_EQ(got, want) << n;
  }
}

// The quick reading (lean loops for arrays and objects, one-pass numbers,
// strings taken from the text) gives the very tree of the careful reading,
// or its very message, on documents of every form and on every document one
// edit away from one.
TEST(JsonReader, QuickAndCarefulReadingsAgree) {
  using common::json::Reading;
  // rich covers every escape, a surrogate pair, raw UTF-8 keys and values, a repeated key "a", an
  // empty key, nested empty containers, and \n, \t and \r between tokens.
  const std::string rich =
      "{\"a\": [1, -2, 2.5, -0, 0.0, 1e22, 1e23, 18446744073709551616, -9223372036854775809, "
      "123456789.123456789],"
      " \"b\\u00e9\\n\": \"x\\ny\\t\\\"\\\\\\/\\b\\f\\r\\ud83d\\ude00\", \"\xc3\xa9t\xc3\xa9\": "
      "\"\xe2\x82\xac\","
      "\n\t\"c\" :\r null , \"d\": {\"e\": {}, \"f\": [], \"g\": [[], {}, [[1]], {\"h\": [true, false]}]},"
      " \"a\": \"again\", \"\": \"\", \"i\": [\"\", \"plain\", \"with \\\"escape\\\"\", 7e-23, 5e-324, "
      "1E+2]}";
  // Besides rich, the documents sit on both sides of the 127-level depth limit with every kind of
  // innermost value. They also hold errors deep inside nesting: a bad escape, a bad byte, an
  // out-of-range number and a lone surrogate.
  const std::vector<std::string> documents = {
      rich,
      "[]",
      "{}",
      " [ ] ",
      "[[[[[[[[[[]]]]]]]]]]",
      std::string(127, '[') + std::string(127, ']'),
      std::string(126, '[') + "{\"a\": 1}" + std::string(126, ']'),
      std::string(127, '[') + "1" + std::string(127, ']'),
      std::string(128, '[') + std::string(128, ']'),
      std::string(126, '[') + "{\"a\": []}" + std::string(126, ']'),
      "{\"\u0061\": 1, \"a\": 2, \"a\": [3]}",
      "{\"k\": " + std::string(126, '[') + std::string(126, ']') + "}",
      "{\"k\": " + std::string(127, '[') + std::string(127, ']') + "}",
      "[1, [2, [3, [4, \"\\q\"]]]]",
      "[1, [2, [3, [4, \"\xff\"]]]]",
      "[1, [2, [3, [4, 1e400]]]]",
      "{\"a\": {\"b\": {\"c\": \"\\ud800\"}}}",
  };
  for (const std::string& text : documents) {
    EXPECT_EQ(outcome(text, Reading::Quick), outcome(text, Reading::Careful)) << text;
  }
  // rich must itself parse, so that its one-edit variants test both valid and broken documents.
  ASSERT_EQ(outcome(rich, Reading::Quick).rfind("error", 0), std::string::npos);
  // Each variant must give the same tree or the same message in both readings.
  const std::vector<std::string> edits = qm_test::one_edit_away(rich, "\",}]:[{0x\\ -e.n\x01\xff");
  for (const std::string& text : edits) {
    ASSERT_EQ(outcome(text, Reading::Quick), outcome(text, Reading::Careful)) << text;
  }
  // The count is checked so the comparison cannot pass on a nearly empty list of edits.
  EXPECT_GT(edits.size(), 5000u);
}

// skip_value checks syntax without building values, and some of its messages differ from parse's.
// "[1,]" gives "expected value" rather than "trailing comma", and "1." gives "invalid number"
// rather than EOF.
TEST(JsonReader, SkippingKeepsTheDepthLimitAndChecksSyntax) {
  const Case cases[] = {
      {std::string(127, '[') + std::string(127, ']'), "ok"},
      {std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded at line 1 column 128"},
      {"[1,]", "expected value at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"\"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 1"},
      {"1.", "invalid number at line 1 column 2"},
  };
  for (const Case& c : cases) {
    Reader r(c.text);
    auto s = r.skip_value();
    // end is checked only after a successful skip, so trailing text also fails.
    if (s.ok()) s = r.end();
    EXPECT_EQ(s.ok() ? std::string("ok") : s.error().message, c.message) << c.text;
  }
}

// A record read from the stream: errors of the record get the place where
// the reader stood when the object ended.
common::Status read_pair(Reader& r, std::uint32_t& a) {
  // read_pair tracks a repeated "a" itself and reports it as a duplicate field.
  bool seen_a = false;
  // The name passed here appears in type errors, such as "expected struct Pair".
  return r.read_map("struct Pair", [&](Reader::MapAccess& m) -> common::Status {
    for (;;) {
      // An empty key marks the end of the object.
      QM_TRY(auto key, m.next_key());
      if (!key) break;
      if (*key == "a") {
        if (seen_a) return common::json::duplicate_field("a");
        seen_a = true;
        // For "a", m.value() is called first and then r reads the number. Any other key has its
        // value passed over by m.skip().
        QM_TRY_VOID(m.value());
        QM_TRY(a, r.read_u32());
      } else {
        QM_TRY_VOID(m.skip());
      }
    }
    // In {"b": [1, {"c": 2}]} followed by a space, this is reported at column 20, the closing
    // brace. The trailing space is not counted.
    if (!seen_a) return common::json::missing_field("a");
    return {};
  });
}

TEST(JsonReader, RecordErrorsTakeTheReadersPlace) {
  // The duplicate is reported at column 12, the closing quote of the second key, because the
  // callback returns right after reading it. Value errors take the column of the value's last
  // character.
  const Case cases[] = {
      {R"({"a": 1})", "ok"},
      {R"({})", "missing field `a` at line 1 column 2"},
      {R"({"b": [1, {"c": 2}]} )", "missing field `a` at line 1 column 20"},
      {R"({"a": 1, "a": 2})", "duplicate field `a` at line 1 column 12"},
      {R"({"a": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 8"},
      {R"({"a": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 16"},
      {R"({"a": 3.0})", "invalid type: floating point `3.0`, expected u32 at line 1 column 9"},
      {R"({"a": "x\"y"})", "invalid type: string \"x\\\"y\", expected u32 at line 1 column 12"},
      {R"({"a": [1]})", "invalid type: sequence, expected u32 at line 1 column 6"},
      {R"({"a": null})", "invalid type: null, expected u32 at line 1 column 10"},
      {R"("text")", "invalid type: string \"text\", expected struct Pair at line 1 column 6"},
      {R"([1])", "invalid type: sequence, expected struct Pair at line 1 column 0"},
  };
  for (const Case& c : cases) {
    Reader r(c.text);
    std::uint32_t a = 0;
    auto s = read_pair(r, a);
    if (s.ok()) s = r.end();
    EXPECT_EQ(s.ok() ? std::string("ok") : s.error().message, c.message) << c.text;
  }
}

// Conversions on a parsed tree give messages without a place. to_u32 takes only integers from 0 to
// 4294967295, so 2.0 is refused as a float. to_f64 takes an Int, so -1 becomes -1.0.
TEST(JsonReader, ConversionsOfParsedValues) {
  auto doc = common::json::parse(R"([4294967295, 4294967296, -1, 2.0, true, "s"])");
  ASSERT_TRUE(doc.ok());
  auto v = doc->root().elements();
  EXPECT_EQ(*common::json::to_u32(v[0]), 4294967295u);
  EXPECT_EQ(common::json::to_u32(v[1]).error().message, "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(common::json::to_u32(v[2]).error().message, "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(common::json::to_u32(v[3]).error().message, "invalid type: floating point `2.0`, expected u32");
  EXPECT_EQ(common::json::to_bool(v[5]).error().message, "invalid type: string \"s\", expected a boolean");
  EXPECT_EQ(*common::json::to_f64(v[2]), -1.0);
}

TEST(JsonReader, OwnedValuesKeepOrderAndTakeTheLastRepeat) {
  auto doc = common::json::parse(R"({"b": 1, "a": [true, null], "b": "x"})");
  ASSERT_TRUE(doc.ok());
  // to_owned keeps one member per key. "b" keeps its first position but takes its last value "x",
  // so the object has 2 members.
  auto owned = common::json::to_owned(doc->root());
  const auto& obj = std::get<common::json::OwnedValue::Object>(owned.v);
  ASSERT_EQ(obj.size(), 2u);
  EXPECT_EQ(obj[0].first, "b");
  EXPECT_EQ(std::get<std::string>(obj[0].second.v), "x");
  EXPECT_EQ(obj[1].first, "a");
}

}  // namespace
