/*
 * Checks the JSON text helpers by comparing appended text with exact expected strings: number
 * forms for 64- and 32-bit floats, string escaping, and the writer's commas and nesting. Each
 * number case goes into a fresh string through num or append_json_f32, so no case's text reaches
 * another. The writer cases build one output string through chained calls and compare it once at
 * the end.
 */
#include "common/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Each case starts from an empty string, so the comparison sees only that one value's text.
std::string num(double v) {
  std::string s;
  common::append_json_f64(s, v);
  return s;
}

// The table fixes the layout. Whole values keep a trailing .0, and magnitudes from 1e-5 up to 1e15
// print as plain decimals. Anything else uses an exponent with a sign only for negative exponents
// and a + for positive ones. NaN and both infinities become null, since JSON has no form for them.
TEST(JsonWriter, NumberForms) {
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1920, "1920.0"},
      {-3, "-3.0"},
      {0.5, "0.5"},
      {123.456, "123.456"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-5, "0.00001"},
      {-1.25e-5, "-0.0000125"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1.5e15, "1500000000000000.0"},
      {1e16, "1e+16"},
      {1e20, "1e+20"},
      {-2.5e100, "-2.5e+100"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  // Streaming c.text into the failure message names the failing row, since the loop has no index.
  for (const auto& c : cases) EXPECT_EQ(num(c.v), c.text) << c.text;
}

// 32-bit values keep their own shortest digits, in the same layout.
TEST(JsonWriter, Float32Forms) {
  const struct {
    float v;
    const char* text;
  } cases[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {10.0f, "10.0"},
      {0.1f, "0.1"},
      {-12.75f, "-12.75"},
      {1.0f / 3.0f, "0.33333334"},
      {16777216.0f, "16777216.0"},
      {1e-5f, "0.00001"},
      {1e-6f, "1e-6"},
      {1e20f, "1e+20"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string s;
    common::append_json_f32(s, c.v);
    EXPECT_EQ(s, c.text) << c.text;
  }
  std::string out;
  common::JsonWriter w(out);
  // Each call returns the writer, so the calls chain; the infinity shows the null rule also holds
  // through value_f32, not only through the free function.
  w.begin_array().value_f32(0.1f).value_f32(std::numeric_limits<float>::infinity()).end_array();
  EXPECT_EQ(out, "[0.1,null]");
}

TEST(JsonWriter, StringEscapes) {
  std::string s;
  // The explicit length 17 keeps the embedded NUL and the bytes after it, which a C-string
  // constructor would drop.
  common::append_json_string(s, std::string_view("a\"b\\c/\x7f\b\t\n\f\r\x01\x1f\0\xc3\xa9", 17));
  EXPECT_EQ(s, std::string("\"a\\\"b\\\\c/\x7f\\b\\t\\n\\f\\r\\u0001\\u001f\\u0000\xc3\xa9\""));
}

TEST(JsonWriter, CommasAndNesting) {
  std::string out;
  common::JsonWriter w(out);
  w.begin_object();
  // The largest uint64 value would lose digits as a double, so the exact text shows integers are
  // written as integers.
  w.field("a", 1.0).field("id", std::uint64_t{18446744073709551615u}).field("n", -5);
  // key leaves the next value without a comma, and null, the empty object and the empty array each
  // count as one element of the list.
  w.key("list").begin_array().value(true).value(false).null().begin_object().end_object();
  w.begin_array().end_array().value("x").end_array();
  w.key_escaped("k\"").value(std::string_view("v"));
  // raw inserts its text verbatim as the value, still after the key's colon.
  w.key("raw").raw("[1,2]");
  w.end_object();
  EXPECT_EQ(out,
            "{\"a\":1.0,\"id\":18446744073709551615,\"n\":-5,\"list\":[true,false,null,{},[],\"x\"],"
            "\"k\\\"\":\"v\",\"raw\":[1,2]}");
}

}  // namespace
