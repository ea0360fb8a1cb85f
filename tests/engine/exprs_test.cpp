// The untagged forms of value expressions, colour constants and node ids.

#include <gtest/gtest.h>

#include "test_util.hpp"

namespace engine::test {
namespace {

// Message expected whenever none of the untagged forms of Expr reads the JSON; the tables use it
// both for a JSON type no form accepts and for objects that lack the keys of every form.
constexpr const char* kNoMatch = "data did not match any variant of untagged enum Expr";
// Expected debug text of opaque red; the colour table checks several spellings against this one
// string.
constexpr const char* kRed = "Const(Color(Color(Color { r: 1.0, g: 0.0, b: 0.0, a: 1.0 })))";
constexpr const char* kClear = "Const(Color(Color(Color { r: 0.0, g: 0.0, b: 0.0, a: 0.0 })))";

// One table row, compared as a single string so that successful reads and failures can share a
// table.
struct Case {
  const char* json;
  const char* expected;  // debug text, or the error message
};

// Plain JSON numbers read as constants. An object with "expr" reads as Inherited and ignores its
// other keys, but a repeated "expr" is refused. The forms are tried in order: call, then animated
// value, then inherited. A keyframe without "tr" or a call missing "b" therefore falls through to
// the "expr" form. The largest u64 comes back as its nearest double, 1.8446744073709552e19.
TEST(Expr, NumberForms) {
  const Case cases[] = {
      {"5", "Const(5.0)"},
      {"-3", "Const(-3.0)"},
      {"2.5e1", "Const(25.0)"},
      {"-0", "Const(-0.0)"},
      {"18446744073709551615", "Const(1.8446744073709552e19)"},
      {R"("5")", kNoMatch},
      {"true", kNoMatch},
      {"null", kNoMatch},
      {"[5]", kNoMatch},
      {R"({"expr": 3})", "Inherited { expr: Const(3.0) }"},
      {R"({"expr": {"expr": 3}})", "Inherited { expr: Inherited { expr: Const(3.0) } }"},
      {R"({"other": [1, 2], "expr": 3, "more": null})", "Inherited { expr: Const(3.0) }"},
      {"{}", kNoMatch},
      {R"({"expr": 1, "expr": 1})", kNoMatch},
      {R"([{"expr": 1}])", kNoMatch},
      // The first form that reads wins.
      {R"({"fn": "+", "a": 1, "b": 2, "values": [], "expr": 5})",
       "Call(Add(FloatParamsPair { a: Const(1.0), b: Const(2.0) }))"},
      {R"({"values": [{"frame": 0, "value": 1, "tr": "L"}], "expr": 1})",
       "AnimValue(AnimatedValue { values: {FrameId(0): KeyFrame(KeyFrame { value: Const(1.0), tr: Linear })} "
       "})"},
      {R"({"values": [{"frame": 0, "value": 1}], "expr": 1})", "Inherited { expr: Const(1.0) }"},
      {R"({"fn": "/", "a": 1})", kNoMatch},
      {R"({"fn": "/", "a": 1, "expr": 4})", "Inherited { expr: Const(4.0) }"},
      {R"([[[0, 5, "L"]]])",
       "AnimValue(AnimatedValue { values: {FrameId(0): KeyFrame(KeyFrame { value: Const(5.0), tr: Linear })} "
       "})"},
      {R"(["+", 1, 2])", "Call(Add(FloatParamsPair { a: Const(1.0), b: Const(2.0) }))"},
  };
  // Streaming the JSON names the failing row in the test output.
  for (const Case& c : cases) EXPECT_EQ(expr_f64(c.json), c.expected) << c.json;
}

// Only JSON true and false read as boolean constants: the number 1 and the string "true" are
// refused. A call with a numeric operator does not read as a boolean either.
TEST(Expr, BoolStringAndColorForms) {
  const Case bools[] = {
      {"true", "Const(true)"},
      {"1", kNoMatch},
      {R"("true")", kNoMatch},
      {"null", kNoMatch},
      {R"({"expr": false})", "Inherited { expr: Const(false) }"},
      {R"({"fn": "+", "a": 1, "b": 2})", kNoMatch},
  };
  for (const Case& c : bools) EXPECT_EQ(expr_bool(c.json), c.expected) << c.json;

  // A string expression takes any JSON string as it is. A number is refused, and an object whose
  // call does not read as a string falls through to its "expr".
  const Case strings[] = {
      {R"("")", R"(Const(""))"},
      {R"("a.png")", R"(Const("a.png"))"},
      {"7", kNoMatch},
      {R"({"fn": "+", "a": 1, "b": 2, "expr": "x"})", R"(Inherited { expr: Const("x") })"},
  };
  for (const Case& c : strings) EXPECT_EQ(expr_string(c.json), c.expected) << c.json;

  // Colour names ignore case and surrounding spaces. The '#' is optional, three-digit hex widens
  // to six, and an eighth pair sets alpha: 0x80 gives 128/255 = 0.5019608. Unknown names and
  // numbers do not match.
  const Case colors[] = {
      {R"("")", kClear},
      {R"("transparent")", kClear},
      {R"("red")", kRed},
      {R"("RED")", kRed},
      {R"("  red  ")", kRed},
      {R"("#ff0000")", kRed},
      {R"("#F00")", kRed},
      {R"("ff0000")", kRed},
      {R"("#ff000080")", "Const(Color(Color(Color { r: 1.0, g: 0.0, b: 0.0, a: 0.5019608 })))"},
      {R"("nonsense")", kNoMatch},
      {"255", kNoMatch},
      {R"({"fn": "+", "a": 1, "b": 2})", kNoMatch},
      {R"({"fn": "+", "expr": "red"})",
       "Inherited { expr: Const(Color(Color(Color { r: 1.0, g: 0.0, b: 0.0, a: 1.0 }))) }"},
  };
  for (const Case& c : colors) EXPECT_EQ(expr_color(c.json), c.expected) << c.json;
}

// Messages of parse_color and deserialize_node_id when called on a JSON value directly, without
// the untagged Expr wrapper.
TEST(Expr, ColorConstantAndNodeIdMessages) {
  auto color = [](std::string_view j) {
    auto d = common::json::parse(j);
    auto r = parse_color(d->root());
    return r.ok() ? std::string("ok") : r.error().message;
  };
  EXPECT_EQ(color(R"("Nonsense Blue")"), "invalid color 'Nonsense Blue'");
  EXPECT_EQ(color("255"), "invalid type: integer `255`, expected a string");
  EXPECT_EQ(color(R"("#0f0")"), "ok");

  // Yields the id as decimal text on success, so ids and messages can share a Case table.
  auto id = [](std::string_view j) {
    auto d = common::json::parse(j);
    auto r = deserialize_node_id(d->root());
    return r.ok() ? std::to_string(*r) : r.error().message;
  };
  // Node ids accept exactly the u32 range, 0 to 4294967295. Out-of-range integers are value
  // errors. Floats are type errors even when integral, and both 3.0 and 3e0 are reported as `3.0`.
  const Case ids[] = {
      {"0", "0"},
      {"4294967295", "4294967295"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"3.0", "invalid type: floating point `3.0`, expected u32"},
      {"3e0", "invalid type: floating point `3.0`, expected u32"},
      {R"("3")", R"(invalid type: string "3", expected u32)"},
      {"true", "invalid type: boolean `true`, expected u32"},
      {"null", "invalid type: null, expected u32"},
  };
  for (const Case& c : ids) EXPECT_EQ(id(c.json), c.expected) << c.json;
}

}  // namespace
}  // namespace engine::test
