// Function calls: tags by name and index, parameter records in object and
// array form, and the call reader's own messages.

#include <gtest/gtest.h>

#include "test_util.hpp"

namespace engine::test {
namespace {

// Gives the reader's outcome as one string: the debug form of the call on success, the reader's
// message on failure. The Forms and Messages tables can therefore share a single comparison.
std::string call(std::string_view j) {
  return read_as(j, deserialize_float_call);
}

// One row of a table: the JSON text handed to call and the exact string it must give back.
struct Case {
  const char* json;
  const char* expected;
};

// The tag `fn` may be a name or a variant index and may sit anywhere among the keys, and unknown
// keys such as "extra" are skipped. Indices follow the order of the variant list in the Messages
// cases, so 2 is `+`, 1 is node_transform_y and 13 is path_y. Plain numbers become Const, {"expr":
// ...} becomes Inherited, a "values" list becomes an animated value and an object with `fn`
// becomes a nested Call. The array form puts the tag first and the parameters after it in field
// order.
TEST(Calls, Forms) {
  const Case cases[] = {
      {R"({"fn": "+", "a": 1, "b": 2})", "Add(FloatParamsPair { a: Const(1.0), b: Const(2.0) })"},
      {R"({"fn": 2, "a": 1, "b": 2})", "Add(FloatParamsPair { a: Const(1.0), b: Const(2.0) })"},
      {R"({"b": 2, "fn": "-", "a": 1})", "Sub(FloatParamsPair { a: Const(1.0), b: Const(2.0) })"},
      {R"({"fn": "*", "a": 1, "b": 2})", "Mul(FloatParamsPair { a: Const(1.0), b: Const(2.0) })"},
      {R"({"fn": "/", "a": 1, "b": 2})", "Div(FloatParamsPair { a: Const(1.0), b: Const(2.0) })"},
      {R"({"fn": "norm", "a": 3, "b": 4, "extra": [1]})",
       "Norm(FloatParamsPair { a: Const(3.0), b: Const(4.0) })"},
      {R"({"fn": "default_width", "node": 3})", "DefaultWidth { node: NodeId(3) }"},
      {R"({"fn": "default_height", "node": 3})", "DefaultHeight { node: NodeId(3) }"},
      {R"({"fn": "default_x", "node": 3})", "DefaultX { node: NodeId(3) }"},
      {R"({"fn": "default_y", "node": 3})", "DefaultY { node: NodeId(3) }"},
      {R"({"fn": "path_length", "node": 0})", "PathLength { node: NodeId(0) }"},
      {R"({"fn": "path_x", "node": 5, "t": {"values": [[0, 0, "S"], [10, 1, "L"]]}})",
       "PathX(CallParamsPathPoint { node: NodeId(5), t: AnimValue(AnimatedValue { values: {FrameId(0): "
       "KeyFrame(KeyFrame { value: Const(0.0), tr: Step }), FrameId(10): KeyFrame(KeyFrame { value: "
       "Const(1.0), tr: "
       "Linear })} }) })"},
      {R"({"fn": "path_y", "node": 5, "t": {"fn": "path_length", "node": 5}})",
       "PathY(CallParamsPathPoint { node: NodeId(5), t: Call(PathLength { node: NodeId(5) }) })"},
      {R"({"fn": "node_transform_x", "source": 1, "target": 2, "x": 3, "y": 4})",
       "NodeTransformX(CallParamsNodeTransform { source: NodeId(1), target: NodeId(2), x: Const(3.0), y: "
       "Const(4.0) })"},
      {R"({"fn": 1, "source": 1, "target": 2, "x": 3, "y": {"expr": 4}})",
       "NodeTransformY(CallParamsNodeTransform { source: NodeId(1), target: NodeId(2), x: Const(3.0), y: "
       "Inherited { "
       "expr: Const(4.0) } })"},
      {R"(["path_x", 5, 0.5])", "PathX(CallParamsPathPoint { node: NodeId(5), t: Const(0.5) })"},
      {R"([13, 5, 0.5])", "PathY(CallParamsPathPoint { node: NodeId(5), t: Const(0.5) })"},
      {R"(["default_width", 2])", "DefaultWidth { node: NodeId(2) }"},
      {R"(["node_transform_x", 1, 2, 3, 4])",
       "NodeTransformX(CallParamsNodeTransform { source: NodeId(1), target: NodeId(2), x: Const(3.0), y: "
       "Const(4.0) })"},
  };
  // Streaming the JSON after the comparison names the failing row, since every row goes through
  // this one assertion.
  for (const Case& c : cases) EXPECT_EQ(call(c.json), c.expected) << c.json;
}

// Variant indices run 0 to 13 over the fourteen names listed, so 14 is the first one out of range.
// -1, 1.5 and null are refused by type before any range check. In the array form, too few elements
// are reported against the parameter struct's size and too many as a sequence length, and an empty
// array counts as a missing tag. Node ids must be whole numbers within u32, so 3.0, -1 and
// 4294967296 all fail.
TEST(Calls, Messages) {
  const Case cases[] = {
      {R"({"a": 1, "b": 2})", "missing field `fn`"},
      {"{}", "missing field `fn`"},
      {"[]", "missing field `fn`"},
      {R"({"fn": "+", "fn": "+", "a": 1, "b": 2})", "duplicate field `fn`"},
      {R"({"fn": 14, "fn": "+", "a": 1, "b": 2})", "duplicate field `fn`"},
      {"5", "invalid type: integer `5`, expected internally tagged enum FloatCall"},
      {R"("+")", R"(invalid type: string "+", expected internally tagged enum FloatCall)"},
      {R"({"fn": 14})", "invalid value: integer `14`, expected variant index 0 <= i < 14"},
      {R"({"fn": -1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"fn": 1.5})", "invalid type: floating point `1.5`, expected variant identifier"},
      {R"({"fn": null})", "invalid type: null, expected variant identifier"},
      {R"({"fn": "Add", "a": 1, "b": 2})",
       "unknown variant `Add`, expected one of `node_transform_x`, `node_transform_y`, `+`, `-`, `*`, `/`, "
       "`norm`, "
       "`default_width`, `default_height`, `default_x`, `default_y`, `path_length`, `path_x`, `path_y`"},
      {R"({"fn": "NORM", "a": 1, "b": 2})",
       "unknown variant `NORM`, expected one of `node_transform_x`, `node_transform_y`, `+`, `-`, `*`, `/`, "
       "`norm`, "
       "`default_width`, `default_height`, `default_x`, `default_y`, `path_length`, `path_x`, `path_y`"},
      {R"({"fn": "/", "a": 1})", "missing field `b`"},
      {R"({"fn": "/", "b": 1, "a": 1, "a": 2})", "duplicate field `a`"},
      {R"({"fn": "default_width", "node": 3.0})", "invalid type: floating point `3.0`, expected u32"},
      {R"({"fn": "default_width", "node": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"fn": "default_width", "node": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"fn": "node_transform_y", "source": 1, "target": 2, "x": 0})", "missing field `y`"},
      {R"({"fn": "+", "a": "one", "b": 2})", "data did not match any variant of untagged enum Expr"},
      {R"(["+", 1])", "invalid length 1, expected struct FloatParamsPair with 2 elements"},
      {R"(["+", 1, 2, 3])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["path_x", 1])", "invalid length 1, expected struct CallParamsPathPoint with 2 elements"},
      {R"(["node_transform_x", 1, 2, 3])",
       "invalid length 3, expected struct CallParamsNodeTransform with 4 elements"},
      {R"(["node_transform_x", 1, 2, 3, 4, 5])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["default_width"])",
       "invalid length 0, expected struct variant FloatCall::DefaultWidth with 1 element"},
      {R"(["default_height"])",
       "invalid length 0, expected struct variant FloatCall::DefaultHeight with 1 element"},
      {R"(["default_x"])", "invalid length 0, expected struct variant FloatCall::DefaultX with 1 element"},
      {R"(["default_y"])", "invalid length 0, expected struct variant FloatCall::DefaultY with 1 element"},
      {R"(["path_length"])",
       "invalid length 0, expected struct variant FloatCall::PathLength with 1 element"},
      {R"(["path_length", 1, 2])", "invalid length 2, expected 1 element in sequence"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.json), c.expected) << c.json;
}

// Calls nest as deep as the JSON reader allows, and one level more is the
// reader's error, not a crash.
TEST(Calls, DeepNestingEndsAtTheDepthLimit) {
  // Builds `levels` additions, each nested in the `a` of the one outside it, with "b" written
  // first so the nesting is the last key of each object; levels 2 gives {"fn": "+", "b": 1, "a":
  // {"fn": "+", "b": 1, "a": 0}}.
  auto nested = [](int levels) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
      open += R"({"fn": "+", "b": 1, "a": )";
      close += "}";
    }
    return open + "0" + close;
  };
  // The element, "nodes" and the node take three levels.
  auto document = [&](int levels) {
    // Wraps the nest as the x of a move element in a whole document, so the depth limit is met
    // through the normal document reader.
    return doc(R"({"id": 1, "kind": "move", "y": 0, "x": )" + nested(levels) + "}");
  };
  // With the three outer levels, 124 nested calls is the deepest document that still reads, and
  // one call more gives the recursion message.
  EXPECT_EQ(parse_message(document(124)), "ok");
  EXPECT_EQ(without_position(parse_message(document(125))), "recursion limit exceeded");
  // A depth far past the limit gives the same message as one level past it, so the reader stops at
  // the limit instead of following the whole input down.
  EXPECT_EQ(without_position(parse_message(document(100000))), "recursion limit exceeded");
}

}  // namespace
}  // namespace engine::test
