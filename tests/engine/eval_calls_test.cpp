// Function calls: arithmetic with its thresholds, the order of evaluation and
// its trace events, the first error, missing nodes, and self-references.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "eval_test_util.hpp"
#include "support/eval_thread.hpp"

namespace engine::test {
namespace {

// A scene whose root rect 1 has `x` as its x, beside `more` nodes.
std::string with_x(std::string_view x, std::string_view more = "", std::string_view roots = "[1]") {
  // "y" given too: a "y" key inside the call would hide the default one.
  std::string nodes = rect(1, std::string(R"("y": 0, "x": )") + std::string(x));
  if (!more.empty()) nodes += ", " + std::string(more);
  return one_scene(nodes, roots);
}

common::Result<double> x_value(std::string_view x, std::string_view more = "",
                               std::string_view roots = "[1]") {
  Evaluated e(with_x(x, more, roots));
  if (!e.ok()) return common::Error("bad test animation");
  return e.x(1);
}

TEST(EvalCalls, ArithmeticAndItsThresholds) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* expr;
    double expected;
  } cases[] = {
      {R"({"fn": "+", "a": 1.5, "b": 2})", 3.5},
      {R"({"fn": "-", "a": 1.5, "b": 2})", -0.5},
      {R"({"fn": "*", "a": 1.5, "b": 2})", 3.0},
      {R"({"fn": "/", "a": 3, "b": 2})", 1.5},
      // Division by (nearly) zero is zero.
      {R"({"fn": "/", "a": 1, "b": 0})", 0.0},
      {R"({"fn": "/", "a": 1, "b": 0.0000005})", 0.0},
      {R"({"fn": "/", "a": 1, "b": -0.0000005})", 0.0},
      {R"({"fn": "/", "a": 1, "b": 0.000001})", 1000000.0},  // the threshold itself divides
      {R"({"fn": "/", "a": -1, "b": 0})", 0.0},
      {R"({"fn": "/", "a": 1, "b": {"fn": "*", "a": 1e200, "b": 1e200}})", 0.0},
      {R"({"fn": "norm", "a": 3, "b": 4})", 0.6},
      {R"({"fn": "norm", "a": -3, "b": 4})", -0.6},
      {R"({"fn": "norm", "a": 0.001, "b": 0.001})", 0.0},
      {R"({"fn": "norm", "a": 0.01, "b": 0})", 1.0},       // squared length exactly 1e-4
      {R"({"fn": "norm", "a": 0.006, "b": 0.008})", 0.0},  // squared length 9.999999999999999e-05
      {R"({"fn": "norm", "a": 1e200, "b": 0})", 0.0},      // squared length overflows
      {R"({"fn": "*", "a": 1e200, "b": 1e200})", inf},
      {R"({"fn": "+", "a": {"fn": "*", "a": 2, "b": 3}, "b": {"fn": "/", "a": 1, "b": 4}})", 6.25},
  };
  for (const auto& c : cases) {
    auto r = x_value(c.expr);
    ASSERT_TRUE(r.ok()) << c.expr << ": " << r.error().message;
    EXPECT_EQ(*r, c.expected) << c.expr;
    EXPECT_FALSE(std::signbit(*r) && c.expected == 0.0) << c.expr << " gives -0";
  }
  const char* nans[] = {
      R"({"fn": "+", "a": {"fn": "*", "a": 1e200, "b": 1e200}, "b": {"fn": "*", "a": -1e200, "b": 1e200}})",
      R"({"fn": "/", "a": 0, "b": {"fn": "-", "a": {"fn": "*", "a": 1e200, "b": 1e200}, "b": {"fn": "*", "a": 1e200, "b": 1e200}}})",
      R"({"fn": "norm", "a": {"fn": "*", "a": 1e200, "b": 1e200}, "b": 0})",
  };
  for (const char* expr : nans) {
    auto r = x_value(expr);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(std::isnan(*r)) << expr << " gives " << *r;
  }
}

TEST(EvalCalls, TraceEventsFollowTheOrderOfEvaluation) {
  LogCapture log("engine::eval=trace");
  auto r = x_value(R"({"fn": "norm", "a": {"fn": "+", "a": 1, "b": 2}, "b": {"fn": "-", "a": 5, "b": 1}})");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, 0.6);
  const std::vector<std::string> expected = {
      "TRACE engine::eval: Call::Norm",
      "TRACE engine::eval: Call::Add",
      "TRACE engine::eval: Call::Add result a=1.0 b=2.0 result=3.0",
      "TRACE engine::eval: Call::Sub",
      "TRACE engine::eval: Call::Sub result a=5.0 b=1.0 result=4.0",
      "TRACE engine::eval: Call::Norm result a=3.0 b=4.0 result=0.6",
  };
  EXPECT_EQ(log.take(), expected);

  // Zero below the threshold is what the result event records; so is NaN.
  ASSERT_TRUE(x_value(R"({"fn": "/", "a": 1, "b": 0})").ok());
  ASSERT_TRUE(
      x_value(
          R"({"fn": "+", "a": {"fn": "*", "a": 1e200, "b": 1e200}, "b": {"fn": "*", "a": -1e200, "b": 1e200}})")
          .ok());
  const std::vector<std::string> more = {
      "TRACE engine::eval: Call::Div",
      "TRACE engine::eval: Call::Div result a=1.0 b=0.0 result=0.0",
      "TRACE engine::eval: Call::Add",
      "TRACE engine::eval: Call::Mul",
      "TRACE engine::eval: Call::Mul result a=1e200 b=1e200 result=inf",
      "TRACE engine::eval: Call::Mul",
      "TRACE engine::eval: Call::Mul result a=-1e200 b=1e200 result=-inf",
      "TRACE engine::eval: Call::Add result a=inf b=-inf result=NaN",
  };
  EXPECT_EQ(log.take(), more);
}

TEST(EvalCalls, TheFirstErrorEndsTheCallBeforeTheNextOperand) {
  LogCapture log("engine::eval=trace");
  // `b` would log a call of its own if it were evaluated.
  auto r = x_value(R"({"fn": "*", "a": {"fn": "default_x", "node": 77}, "b": {"fn": "+", "a": 1, "b": 1}})");
  EXPECT_EQ(text_of(r), "node NodeId(77) not found");
  EXPECT_EQ(log.take(), std::vector<std::string>{"TRACE engine::eval: Call::Mul"});

  r = x_value(
      R"({"fn": "node_transform_y", "source": 5, "target": 6, "x": {"fn": "path_length", "node": 9}, "y": {"fn": "-", "a": 1, "b": 1}})");
  EXPECT_EQ(text_of(r), "node NodeId(9) not found");
  EXPECT_EQ(log.take(),
            std::vector<std::string>{"TRACE engine::eval: Call::NodeTransformY source=5 target=6"});
}

TEST(EvalCalls, QuestionsAboutMissingNodesAndNodesOfTheWrongKind) {
  struct Case {
    const char* expr;
    const char* expected;
  } cases[] = {
      {R"({"fn": "default_width", "node": 42})", "node NodeId(42) not found"},
      {R"({"fn": "default_height", "node": 42})", "node NodeId(42) not found"},
      {R"({"fn": "default_x", "node": 42})", "node NodeId(42) not found"},
      {R"({"fn": "default_y", "node": 42})", "node NodeId(42) not found"},
      {R"({"fn": "path_length", "node": 42})", "node NodeId(42) not found"},
      {R"({"fn": "path_x", "node": 42, "t": 0.5})", "node NodeId(42) not found"},
      {R"({"fn": "path_y", "node": 2, "t": 0.5})",
       "expected path node, got Rect { position: Position { x: AttrExpr(Const(0.0)), y: AttrExpr(Const(0.0)) "
       "}, "
       "size: Size { width: AttrExpr(Const(10.0)), height: AttrExpr(Const(10.0)) }, z_level: "
       "AttrExpr(Const(0.0)), "
       "style: Style { fill_color: AttrExpr(Const(Color(Color(Color { r: 0.0, g: 0.0, b: 1.0, a: 1.0 })))), "
       "stroke_color: AttrExpr(Const(Color(Color(Color { r: 0.0, g: 0.0, b: 0.0, a: 0.0 })))), "
       "stroke_width: AttrExpr(Const(0.0)), alpha: AttrExpr(Const(1.0)) } }"},
      // The same node on both sides is no question at all.
      {R"({"fn": "node_transform_x", "source": 42, "target": 42, "x": 3, "y": 4})", "3.0"},
      {R"({"fn": "node_transform_y", "source": 42, "target": 42, "x": 3, "y": 4})", "4.0"},
      // A missing node lives in the scene's coordinate system.
      {R"({"fn": "node_transform_x", "source": 42, "target": 43, "x": 3, "y": 4})", "3.0"},
      // Hidden nodes are answered all the same.
      {R"({"fn": "default_width", "node": 3})", "0.0"},
      {R"({"fn": "path_length", "node": 4})", "-0.0"},
  };
  const std::string more =
      rect(2) + ", " + rect(3, R"("start": 5, "end": 6)") + ", " + node_json("path", 4, R"("end": 0)");
  for (const auto& c : cases) {
    auto r = x_value(c.expr, more, "[1, 2, 3, 4]");
    EXPECT_EQ(text_of(r), c.expected) << c.expr;
  }
}

TEST(EvalCalls, AnAttributeThatAsksAboutItselfReadsZeroInside) {
  // Group 2's x asks where its own origin lies at the root, which reads its x
  // again: 0 inside, so 5 outside.
  Evaluated moved(one_scene(
      rect(1) + ", " +
          group(
              2,
              R"("y": 0, "x": {"fn": "+", "a": 5, "b": {"fn": "node_transform_x", "source": 2, "target": 1, "x": 0, "y": 0}})"),
      "[1, 2]"));
  EXPECT_EQ(text_of(moved.x(2)), "5.0");
  EXPECT_TRUE(moved.ctx().evaluating_exprs.empty());

  // In a row, rect 2 is placed after rect 1, whose width is 10 plus rect 2's
  // place: measured from inside that width, the place is 0.
  Evaluated row(one_scene(
      group(
          1,
          R"("width": 100, "layout": {"kind": "row", "gap": 0, "align": 0, "reserve": false}, "children": [2, 3])") +
          ", " + rect(2, R"("width": {"fn": "+", "a": 10, "b": {"fn": "default_x", "node": 3}})") + ", " +
          rect(3, R"("x": {"fn": "default_x", "node": 3})"),
      "[1]"));
  EXPECT_EQ(text_of(row.x(3)), "10.0");

  // A root whose x asks for its own default x is centred in the scene.
  Evaluated self(one_scene(rect(1, R"("x": {"fn": "default_x", "node": 1}, "width": 30)"), "[1]"));
  EXPECT_EQ(text_of(self.x(1)), "35.0");

  // A group whose width is its natural width, from a child whose width asks
  // for the group's natural width again: the inner question reads 0.
  Evaluated circle(one_scene(
      group(
          1,
          R"("width": {"fn": "default_width", "node": 1}, "layout": {"kind": "row", "gap": 0, "align": 0, "reserve": false}, "children": [2])") +
          ", " + rect(2, R"("width": {"fn": "+", "a": 4, "b": {"fn": "default_width", "node": 1}})"),
      "[1]"));
  const auto& g = *circle.node(1).kind.get_if<kind::Group>();
  EXPECT_EQ(text_of(circle.ctx().eval_number(g.size.width)), "4.0");
  EXPECT_TRUE(circle.ctx().evaluating_exprs.empty());
}

TEST(EvalCalls, ChainsOfQuestionsThroughManyNodesEndInAnErrorNotACrash) {
  // Each rect's width asks for the next one's natural size through a group
  // of its own: a chain as long as the scene.
  constexpr int kLinks = static_cast<int>(EvalContext::kMaxNesting) + 200;
  std::string nodes;
  for (int i = 0; i < kLinks; ++i) {
    const int g = 2 * i + 1, r = 2 * i + 2;
    if (!nodes.empty()) nodes += ", ";
    nodes += group(g, "\"children\": [" + std::to_string(r) + "]") + ", ";
    nodes += rect(r, i + 1 < kLinks
                         ? "\"width\": {\"fn\": \"default_width\", \"node\": " + std::to_string(g + 2) + "}"
                         : std::string("\"width\": 1"));
  }
  std::string roots = "[";
  for (int i = 0; i < kLinks; ++i) roots += (i ? ", " : "") + std::to_string(2 * i + 1);
  roots += "]";
  Evaluated e(one_scene(nodes, roots));
  ASSERT_TRUE(e.ok());
  qm_test::on_eval_stack([&] {
    auto r = e.ctx().default_width(e.node(1));
    EXPECT_EQ(text_of(r), "function calls nested more than 4096 levels deep");
    EXPECT_TRUE(e.ctx().evaluating_exprs.empty());
    // A chain of exactly the limit answers: the first rect's width asks
    // through kMaxNesting calls, the last of which reads "width": 1.
    const int first = kLinks - static_cast<int>(EvalContext::kMaxNesting);
    EXPECT_EQ(text_of(e.ctx().default_width(e.node(2 * (first - 1) + 1))), "1.0");
    EXPECT_EQ(text_of(e.ctx().default_width(e.node(2 * (first - 2) + 1))),
              "function calls nested more than 4096 levels deep");
    // A short chain answers.
    EXPECT_EQ(text_of(e.ctx().default_width(e.node(2 * (kLinks - 100) + 1))), "1.0");
  });
}

}  // namespace
}  // namespace engine::test
