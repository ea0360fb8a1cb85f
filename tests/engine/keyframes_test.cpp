// Keyframe tables: their JSON forms, ordering, repeated frames, holds and
// transitions.

#include <gtest/gtest.h>

#include "test_util.hpp"

namespace engine::test {
namespace {

// Reads j as a keyframe table of doubles through read_as. Each case below expects the whole result
// to be either the table's debug text or the reader's error message.
std::string table(std::string_view j) {
  return read_as(j, deserialize_animated_value<double>);
}

// Builds the debug text of one keyframe entry. For example, kf(5, "Const(2.0)", "Linear") gives
// FrameId(5): KeyFrame(KeyFrame { value: Const(2.0), tr: Linear }). value and tr are pasted
// verbatim, so they take the debug spellings Step and Linear, not the JSON tags S and L.
std::string kf(std::uint32_t frame, const char* value, const char* tr) {
  return "FrameId(" + std::to_string(frame) + "): KeyFrame(KeyFrame { value: " + value + ", tr: " + tr +
         " })";
}
// Debug text of a hold entry, which carries neither a value nor a transition.
std::string hold(std::uint32_t frame) {
  return "FrameId(" + std::to_string(frame) + "): Hold";
}
// Wraps comma-joined entries as a whole table, and av("") is the empty table. Entries must be
// listed in ascending frame order because the table prints them sorted, as the first case shows
// for input frames 10, 0 and 5.
std::string av(const std::string& entries) {
  return "AnimatedValue { values: {" + entries + "} }";
}

// One input document and the exact string that table() must return for it.
struct Case {
  std::string json;
  std::string expected;
};

// Covers the object and array keyframe forms, sorting, repeated frames, holds, the op and tr
// spellings, the u32 frame range (4294967295 reads, 4294967296 fails), duplicate keys and nested
// tables. An op other than the exact string "hold" is ignored, so "Hold" still needs value and tr,
// while "later" yields a plain keyframe.
TEST(Keyframes, TablesAndTheirErrors) {
  // An entry that a later one at the same frame would replace is still checked in full, so a bare
  // {"frame": 5} after a hold, or a keyframe without value before a good one, fails for the
  // missing value instead of being dropped.
  const Case cases[] = {
      {R"({"values": [{"frame": 10, "value": 3, "tr": "L"}, {"frame": 0, "value": 1, "tr": "S"},
                      {"frame": 5, "value": 2, "tr": "L"}]})",
       av(kf(0, "Const(1.0)", "Step") + ", " + kf(5, "Const(2.0)", "Linear") + ", " +
          kf(10, "Const(3.0)", "Linear"))},
      // Of two keyframes at one frame the later one stays, also a hold.
      {R"({"values": [{"frame": 5, "value": 1, "tr": "S"}, {"frame": 5, "value": 2, "tr": "L"}]})",
       av(kf(5, "Const(2.0)", "Linear"))},
      {R"({"values": [{"frame": 5, "value": 1, "tr": "S"}, {"frame": 5, "op": "hold"}, {"frame": 1, "value": 0, "tr": "S"}]})",
       av(kf(1, "Const(0.0)", "Step") + ", " + hold(5))},
      {R"({"values": [{"frame": 5, "op": "hold"}, {"frame": 5}]})", "keyframe missing `value`"},
      {R"({"values": [{"frame": 5, "tr": "L"}, {"frame": 5, "value": 1, "tr": "L"}]})",
       "keyframe missing `value`"},
      {R"({"values": [{"frame": 5, "value": 1}]})", "keyframe missing `tr`"},
      {R"({"values": [{"frame": 5, "value": null, "tr": "L"}]})", "keyframe missing `value`"},
      {R"({"values": []})", av("")},
      {R"({"values": [{"frame": 0, "op": "hold"}, {"frame": 3, "value": 1, "tr": "L"}]})",
       av(hold(0) + ", " + kf(3, "Const(1.0)", "Linear"))},
      {R"({"values": [{"frame": 2, "op": "hold", "value": 1, "tr": "L"}]})", av(hold(2))},
      {R"({"values": [{"frame": 2, "op": "Hold"}]})", "keyframe missing `value`"},
      {R"({"values": [{"frame": 2, "op": "later", "value": 1, "tr": "S"}]})",
       av(kf(2, "Const(1.0)", "Step"))},
      {R"({"values": [{"frame": 2, "op": 1, "value": 1, "tr": "S"}]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"values": [{"frame": 0, "value": 1, "tr": {"L": null}}]})", av(kf(0, "Const(1.0)", "Linear"))},
      {R"({"values": [{"frame": 0, "value": 1, "tr": "linear"}]})",
       "unknown variant `linear`, expected `S` or `L`"},
      {R"({"values": [{"frame": 0, "value": 1, "tr": "s"}]})", "unknown variant `s`, expected `S` or `L`"},
      {R"({"values": [{"frame": 0, "value": 1, "tr": {"L": 1}}]})",
       "invalid type: integer `1`, expected unit"},
      {R"({"values": [{"frame": 0, "value": 1, "tr": {"S": null, "L": null}}]})",
       "invalid value: map, expected map with a single key"},
      {R"({"values": [{"frame": 0, "value": 1, "tr": 1}]})",
       "invalid type: integer `1`, expected string or map"},
      {R"({"values": [{"value": 1, "tr": "S"}]})", "missing field `frame`"},
      {R"({"values": [{"frame": -1, "value": 1, "tr": "S"}]})", "invalid value: integer `-1`, expected u32"},
      {R"({"values": [{"frame": 2.0, "value": 1, "tr": "S"}]})",
       "invalid type: floating point `2.0`, expected u32"},
      {R"({"values": [{"frame": 4294967296, "value": 1, "tr": "S"}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"values": [{"frame": 4294967295, "value": 1, "tr": "S"}]})",
       av(kf(4294967295u, "Const(1.0)", "Step"))},
      {R"({"values": [{"frame": 1, "frame": 1, "value": 1, "tr": "S"}]})", "duplicate field `frame`"},
      {R"({"values": [{"frame": 1, "op": null, "op": "hold"}]})", "duplicate field `op`"},
      // The array forms.
      {R"({"values": [[0, 5, "L"]]})", av(kf(0, "Const(5.0)", "Linear"))},
      {R"({"values": [[0, 5, null, "hold"]]})", av(hold(0))},
      {R"({"values": [[0]]})", "keyframe missing `value`"},
      {R"({"values": [[]]})", "invalid length 0, expected struct RawKeyFrame with 4 elements"},
      {R"({"values": [[0, 5, "L", null, 1]]})", "invalid length 5, expected 4 elements in sequence"},
      {R"({"values": [7]})", "invalid type: integer `7`, expected struct RawKeyFrame"},
      {R"([[[1, 2, "S"]]])", av(kf(1, "Const(2.0)", "Step"))},
      {"[]", "invalid length 0, expected struct AnimatedValue with 1 element"},
      {"[[], []]", "invalid length 2, expected 1 element in sequence"},
      {R"({"values": {}})", "invalid type: map, expected a sequence"},
      {R"({"other": 1, "values": [], "more": 2})", av("")},
      {R"({"values": [], "values": []})", "duplicate field `values`"},
      {R"({"value": []})", "missing field `values`"},
      // Values are full expressions.
      {R"({"values": [{"frame": 0, "value": {"fn": "default_x", "node": 4}, "tr": "S"},
                      {"frame": 9, "value": {"values": [[0, 1, "S"]]}, "tr": "L"}]})",
       av(kf(0, "Call(DefaultX { node: NodeId(4) })", "Step") + ", " +
          kf(9,
             "AnimValue(AnimatedValue { values: {FrameId(0): KeyFrame(KeyFrame { value: Const(1.0), tr: Step "
             "})} })",
             "Linear"))},
  };
  // Streams the JSON on failure so the failing case can be told apart from the others.
  for (const Case& c : cases) EXPECT_EQ(table(c.json), c.expected) << c.json;
}

// Tables of strings, booleans and colours, read through whole expressions whose debug text wraps
// the table in AnimValue.
TEST(Keyframes, OtherValueTypes) {
  EXPECT_EQ(
      expr_string(R"({"values": [{"frame": 0, "value": "a.png", "tr": "S"}, {"frame": 4, "op": "hold"}]})"),
      "AnimValue(AnimatedValue { values: {FrameId(0): KeyFrame(KeyFrame { value: Const(\"a.png\"), tr: Step "
      "}), "
      "FrameId(4): Hold} })");
  // The outer one-element array form with a boolean value; a Linear transition is accepted for it
  // at read time.
  EXPECT_EQ(expr_bool(R"([[[3, true, "L"]]])"),
            "AnimValue(AnimatedValue { values: {FrameId(3): KeyFrame(KeyFrame { value: Const(true), tr: "
            "Linear })} })");
  // A colour keyframe whose value is no colour makes the whole expression fail.
  EXPECT_EQ(expr_color(R"({"values": [[0, "nonsense", "L"]]})"),
            "data did not match any variant of untagged enum Expr");
}

}  // namespace
}  // namespace engine::test
