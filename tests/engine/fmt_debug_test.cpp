// The diagnostic text of model values.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_util.hpp"

namespace engine::test {
namespace {

// Numbers print in shortest round-trip form. The rows place the switch to exponent form between
// 1e15 and 1e16 on the large side and between 0.0001 and 0.000015 on the small side. Negative zero
// keeps its sign.
TEST(FmtDebug, Scalars) {
  const std::pair<const char*, const char*> numbers[] = {
      {"3", "Const(3.0)"},
      {"1e20", "Const(1e20)"},
      {"0.00001", "Const(1e-5)"},
      {"-0.0", "Const(-0.0)"},
      {"0.5", "Const(0.5)"},
      {"1e16", "Const(1e16)"},
      {"1e15", "Const(1000000000000000.0)"},
      {"0.0001", "Const(0.0001)"},
      {"0.000015", "Const(1.5e-5)"},
  };
  for (auto [j, text] : numbers) EXPECT_EQ(expr_f64(j), text) << j;
  // Strings print quoted, with inner quotes and newlines backslash-escaped.
  EXPECT_EQ(expr_string(R"("say \"hi\"\nnow")"), R"(Const("say \"hi\"\nnow"))");
  EXPECT_EQ(expr_string(R"("")"), R"(Const(""))");
  EXPECT_EQ(expr_string(R"("tab\t\u001b\u00e9'")"), "Const(\"tab\\t\\u{1b}\xc3\xa9'\")");
  EXPECT_EQ(expr_bool("false"), "Const(false)");
  // A colour constant prints inside three nested Color wrappers.
  EXPECT_EQ(to_debug(Color{1, 0, 0, 1}), "Color(Color(Color { r: 1.0, g: 0.0, b: 0.0, a: 1.0 }))");
  // Components are floats and print in shortest float form: 128/255 gives 0.5019608 rather than a
  // longer double, 1e-5 takes exponent form, and NaN prints as NaN.
  EXPECT_EQ(to_debug(Color{128 / 255.0f, 0.25f, 1e-5f, std::numeric_limits<float>::quiet_NaN()}),
            "Color(Color(Color { r: 0.5019608, g: 0.25, b: 1e-5, a: NaN }))");
  // fmt_debug_node_ids appends to the string it is given rather than returning a new one.
  std::string ids;
  fmt_debug_node_ids(ids, std::vector<NodeId>{1, 4});
  EXPECT_EQ(ids, "[NodeId(1), NodeId(4)]");
  EXPECT_EQ(node_id_debug(7), "NodeId(7)");
  // An empty id list still prints its brackets.
  std::string empty;
  fmt_debug_node_ids(empty, {});
  EXPECT_EQ(empty, "[]");
}

TEST(FmtDebug, ExamplesOfEachShape) {
  // kind_text prints only the node's kind record. The id is not part of it, and every attribute
  // appears wrapped in AttrExpr.
  EXPECT_EQ(kind_text(R"({"id": 1, "kind": "move", "x": 10, "y": 2.5})"),
            "Move { position: Position { x: AttrExpr(Const(10.0)), y: AttrExpr(Const(2.5)) } }");
  // Keyframes print as a map keyed by FrameId, with tr "S" shown as Step and "L" as Linear.
  EXPECT_EQ(
      read_as(R"({"values": [{"frame": 0, "value": 0, "tr": "S"}, {"frame": 12, "value": 1, "tr": "L"}]})",
              [](const Value& v) -> common::Result<AttrExpr<double>> {
                // QM_TRY returns the read's error from the lambda when it fails; otherwise it
                // binds the expression.
                QM_TRY(Expr<double> e, deserialize_expr_f64(v));
                return AttrExpr<double>{std::move(e)};
              }),
      "AttrExpr(AnimValue(AnimatedValue { values: {FrameId(0): KeyFrame(KeyFrame { value: Const(0.0), tr: "
      "Step }), "
      "FrameId(12): KeyFrame(KeyFrame { value: Const(1.0), tr: Linear })} }))");
  EXPECT_EQ(expr_f64(R"({"fn": "+", "a": {"fn": "default_width", "node": 4}, "b": 1})"),
            "Call(Add(FloatParamsPair { a: Call(DefaultWidth { node: NodeId(4) }), b: Const(1.0) }))");
  // An empty "values" list still reads as an animated value with an empty map, not as a failure.
  EXPECT_EQ(expr_f64(R"({"values": []})"), "AnimValue(AnimatedValue { values: {} })");
  // A keyframe with op "hold" carries no value and prints as the bare word Hold.
  EXPECT_EQ(expr_f64(R"({"values": [{"frame": 3, "op": "hold"}]})"),
            "AnimValue(AnimatedValue { values: {FrameId(3): Hold} })");
  EXPECT_EQ(expr_f64(R"({"expr": 0.5})"), "Inherited { expr: Const(0.5) }");
  // A kind without fields prints as its bare name.
  EXPECT_EQ(kind_text(R"({"id": 1, "kind": "close"})"), "Close");
}

TEST(FmtDebug, EveryNodeKind) {
  // This style exercises a transparent fill, a white stroke and an inherited alpha in one record.
  const std::string style =
      R"("fill_color": "", "stroke_color": "#ffffff", "stroke_width": 2, "alpha": {"expr": 0.5})";
  const std::string text_style =
      style + R"(, "font": "Sans", "font_size": 12, "font_weight": 400, "italic": true)";
  // Debug text of the style above; the text style and the rect, ellipse and path rows all embed
  // it.
  const std::string kStyle =
      "Style { fill_color: AttrExpr(Const(Color(Color(Color { r: 0.0, g: 0.0, b: 0.0, a: 0.0 })))), "
      "stroke_color: "
      "AttrExpr(Const(Color(Color(Color { r: 1.0, g: 1.0, b: 1.0, a: 1.0 })))), stroke_width: "
      "AttrExpr(Const(2.0)), "
      "alpha: AttrExpr(Inherited { expr: Const(0.5) }) }";
  const std::string kTextStyle =
      "TextStyle { style: " + kStyle +
      R"(, font: AttrExpr(Const("Sans")), font_size: AttrExpr(Const(12.0)), font_weight: AttrExpr(Const(400.0)), italic: AttrExpr(Const(true)) })";
  const std::string kPos = "position: Position { x: AttrExpr(Const(1.0)), y: AttrExpr(Const(2.0)) }";
  const std::string kSize = "size: Size { width: AttrExpr(Const(3.0)), height: AttrExpr(Const(4.0)) }";
  const std::string box = R"("x": 1, "y": 2, "width": 3, "height": 4)";
  // A group or path given no "children" prints an empty list. A text's absent sh_theme prints
  // None, and its sh_language prints as Some. A layer's name prints as a plain escaped string, not
  // an AttrExpr, as does the row layout's "reserve" flag.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id": 1, "kind": "group", )" + box +
           R"(, "alpha": 1, "rotation": 2, "pivot_x": 3, "pivot_y": 4, "scale_x": 5, "scale_y": 6, "z_level": 7, "clip_x": 8, "clip_y": 9, "clip_w": 10, "clip_h": 11, "layout": {"kind": "row", "gap": 1, "align": 0, "reserve": true}})",
       "Group { " + kPos + ", " + kSize +
           ", alpha: AttrExpr(Const(1.0)), rotation: AttrExpr(Const(2.0)), pivot_x: AttrExpr(Const(3.0)), "
           "pivot_y: "
           "AttrExpr(Const(4.0)), scale_x: AttrExpr(Const(5.0)), scale_y: AttrExpr(Const(6.0)), z_level: "
           "AttrExpr(Const(7.0)), clip_x: AttrExpr(Const(8.0)), clip_y: AttrExpr(Const(9.0)), clip_w: "
           "AttrExpr(Const(10.0)), clip_h: AttrExpr(Const(11.0)), layout: Row { gap: AttrExpr(Const(1.0)), "
           "align: "
           "AttrExpr(Const(0.0)), reserve: true }, children: [] }"},
      {R"({"id": 1, "kind": "rect", "z_level": 0, )" + box + ", " + style + "}",
       "Rect { " + kPos + ", " + kSize + ", z_level: AttrExpr(Const(0.0)), style: " + kStyle + " }"},
      {R"({"id": 1, "kind": "ellipse", "z_level": 0, )" + box + ", " + style + "}",
       "Ellipse { " + kPos + ", " + kSize + ", z_level: AttrExpr(Const(0.0)), style: " + kStyle + " }"},
      {R"({"id": 1, "kind": "path", "z_level": 0, "crop_start": 0, "crop_end": 1, )" + style + "}",
       "Path { style: " + kStyle +
           ", z_level: AttrExpr(Const(0.0)), crop_start: AttrExpr(Const(0.0)), crop_end: "
           "AttrExpr(Const(1.0)), "
           "children: [] }"},
      {R"({"id": 1, "kind": "text", "z_level": 0, "x": 1, "y": 2, "sh_language": "rust", "children": [1], )" +
           text_style + "}",
       "Text { " + kPos + ", text_style: " + kTextStyle +
           R"(, z_level: AttrExpr(Const(0.0)), sh_language: Some("rust"), sh_theme: None, children: [NodeId(1)] })"},
      {R"({"id": 1, "kind": "t_group", )" + text_style + "}",
       "TextGroup { text_style: " + kTextStyle + ", children: [] }"},
      {R"({"id": 1, "kind": "t_span", "text": "hi", )" + text_style + "}",
       "TextSpan { text_style: " + kTextStyle + R"(, text: AttrExpr(Const("hi")) })"},
      {R"({"id": 1, "kind": "line", "x": 1, "y": 2})", "Line { " + kPos + " }"},
      {R"({"id": 1, "kind": "cubic", "x": 1, "y": 2, "c1_x": 3, "c1_y": 4, "c2_x": 5, "c2_y": 6})",
       "Cubic { " + kPos +
           ", c1_x: AttrExpr(Const(3.0)), c1_y: AttrExpr(Const(4.0)), c2_x: AttrExpr(Const(5.0)), c2_y: "
           "AttrExpr(Const(6.0)) }"},
      {R"({"id": 1, "kind": "image", "z_level": 0, "alpha": 1, "path": "a.png", "keep_aspect": false, )" +
           box + "}",
       "Image { " + kPos + ", " + kSize +
           R"(, z_level: AttrExpr(Const(0.0)), alpha: AttrExpr(Const(1.0)), path: AttrExpr(Const("a.png")), keep_aspect: AttrExpr(Const(false)), children: [] })"},
      {R"({"id": 1, "kind": "layer", "z_level": 0, "alpha": 1, "layer_name": "Eyes \"L\"", )" + box + "}",
       "Layer { " + kPos + ", " + kSize +
           R"(, z_level: AttrExpr(Const(0.0)), alpha: AttrExpr(Const(1.0)), layer_name: "Eyes \"L\"", children: [] })"},
  };
  for (const auto& [node, text] : cases) EXPECT_EQ(kind_text(node), text) << node;
}

TEST(FmtDebug, CallsWithEveryRecord) {
  // Node-transform calls print their record with the node ids wrapped as NodeId and the
  // coordinates as expressions.
  EXPECT_EQ(
      expr_f64(R"({"fn": "node_transform_y", "source": 1, "target": 2, "x": 3, "y": 4})"),
      "Call(NodeTransformY(CallParamsNodeTransform { source: NodeId(1), target: NodeId(2), x: Const(3.0), y: "
      "Const(4.0) }))");
  EXPECT_EQ(expr_f64(R"({"fn": "path_y", "node": 5, "t": 0.25})"),
            "Call(PathY(CallParamsPathPoint { node: NodeId(5), t: Const(0.25) }))");
  // Each binary operator tag reads the same "a"/"b" pair and prints under its own name.
  const std::pair<const char*, const char*> tags[] = {
      {"-", "Sub"}, {"*", "Mul"}, {"/", "Div"}, {"norm", "Norm"}, {"node_transform_x", nullptr},
  };
  for (auto [fn, name] : tags) {
    if (!name) continue;
    EXPECT_EQ(expr_f64(std::string(R"({"fn": ")") + fn + R"(", "a": 1, "b": 2})"),
              std::string("Call(") + name + "(FloatParamsPair { a: Const(1.0), b: Const(2.0) }))");
  }
  // The test expects numeric "fn" values 7 through 11 to read as these single-node calls, in this
  // order.
  const char* nodes[] = {"DefaultWidth", "DefaultHeight", "DefaultX", "DefaultY", "PathLength"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(expr_f64(R"({"fn": )" + std::to_string(7 + i) + R"(, "node": 9})"),
              std::string("Call(") + nodes[i] + " { node: NodeId(9) })");
  }
}

}  // namespace
}  // namespace engine::test
