// What a frame measures once for its layouts: text sizes and the running sums
// of rows and columns, and the cycle guard's fallbacks exactly as without
// them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval_test_util.hpp"

namespace engine::test {
namespace {

namespace rc = renderer_core;

std::string column(unsigned id, std::string_view children, double gap) {
  return group(id, R"("width": 400, "height": 300, "children": )" + std::string(children) +
                       R"(, "layout": {"kind": "column", "gap": )" + std::to_string(gap) +
                       R"(, "align": 0, "reserve": false})");
}

constexpr const char* kPlaced =
    R"("x": {"fn": "default_x", "node": ID}, "y": {"fn": "default_y", "node": ID})";

std::string placed(unsigned id) {
  std::string s = kPlaced;
  for (std::size_t at; (at = s.find("ID")) != std::string::npos;) s.replace(at, 2, std::to_string(id));
  return s;
}

// A column of `n` one-line texts (text, t_group, t_span each), every one
// placed by default_x and default_y.
std::string column_of_texts(unsigned n) {
  std::string ids = "[", nodes;
  for (unsigned i = 0; i < n; ++i) {
    const unsigned t = 2 + 3 * i;
    ids += (i ? ", " : "") + std::to_string(t);
    nodes += ", " +
             node_json("text", t,
                       placed(t) + R"(, "font": "DejaVu Sans", "children": [)" + std::to_string(t + 1) + "]");
    nodes += ", " + node_json("t_group", t + 1,
                              R"("font": "DejaVu Sans", "children": [)" + std::to_string(t + 2) + "]");
    nodes += ", " +
             node_json("t_span", t + 2,
                       R"("font": "DejaVu Sans", "text": "line )" + std::to_string(i) + R"( of the column")");
  }
  return one_scene(column(1, ids + "]", 2) + nodes, "[1]");
}

std::size_t layout_lookups(const std::vector<std::string>& lines) {
  std::size_t n = 0;
  for (const auto& l : lines) {
    if (l.find("glyph cache hit") != std::string::npos || l.find("glyph cache miss") != std::string::npos)
      ++n;
  }
  return n;
}

TEST(LayoutMemo, AColumnOfTextsMeasuresEachTextOnce) {
  for (unsigned n : {1u, 40u, 2000u}) {
    const std::string text = column_of_texts(n);
    LogCapture log("renderer_core::glyph_cache=trace");
    Built b = build(text, 0);
    const auto lines = log.take();
    ASSERT_TRUE(b.scene.ok()) << n << ": " << message(b);
    // Before, each text measured every text above it again: n²/2 layouts,
    // and as many node visits (2000 texts went past the frame's budget).
    EXPECT_EQ(layout_lookups(lines), n) << n;

    const auto& texts = std::get<rc::node::Group>(b.scene->children.at(0).kind).children;
    ASSERT_EQ(texts.size(), n);
    Evaluated e(text);
    const double h = e.ctx().default_height(e.node(2)).value();
    EXPECT_GT(h, 5.0);
    double y = 0.0;  // summed in the column's own order
    for (unsigned i = 0; i < n; ++i) {
      ASSERT_EQ(std::get<rc::node::Text>(texts[i].kind).y, y) << n << " " << i;
      y = y + (h + 2.0);
    }
  }
}

// A row or column of `n` rectangles whose extent along the lane asks for the
// place of the rectangle before it: child k is 1 + 0.0001 × default_y(k − 1)
// high (in a row, as wide by default_x). Each is placed by default_x and
// default_y.
std::string asking_the_place_before(std::string_view kind, unsigned n) {
  const bool column = kind == "column";
  std::string ids = "[", nodes;
  for (unsigned k = 0; k < n; ++k) {
    const unsigned id = 2 + k;
    ids += (k ? ", " : "") + std::to_string(id);
    const std::string along = k == 0 ? std::string("1")
                                     : R"({"fn": "+", "a": 1, "b": {"fn": "*", "a": 0.0001, "b": {"fn": ")" +
                                           std::string(column ? "default_y" : "default_x") +
                                           R"(", "node": )" + std::to_string(id - 1) + "}}}";
    nodes += ", " + rect(id, placed(id) + (column ? R"(, "width": 5, "height": )" + along
                                                  : R"(, "height": 5, "width": )" + along));
  }
  return one_scene(
      group(1, R"("width": 400, "height": 300, "children": )" + ids + R"(], "layout": {"kind": ")" +
                   std::string(kind) + R"(", "gap": 1, "align": 0, "reserve": false})") +
          nodes,
      "[1]");
}

// Each child's extent asked for the place of the one before it, which
// measured every child before that again: 2^(n/2) questions, refused at 34
// children by the node budget. The running sums are kept one child at a
// time, so every child is measured once for the lane: four questions a
// child (its own default_x and default_y, the one its extent asks when the
// child is evaluated, and again when the lane adds it), and the places are
// those of the sums in the lane's order.
TEST(LayoutMemo, ChildrenAskingForThePlaceBeforeThemAreMeasuredOnce) {
  for (const char* kind : {"column", "row"}) {
    for (unsigned n : {2u, 34u, 10000u}) {
      SCOPED_TRACE(std::string(kind) + " of " + std::to_string(n));
      const std::string text = asking_the_place_before(kind, n);
      Evaluated e(text);
      ASSERT_TRUE(e.ok());
      auto scene = e.ctx().eval_node(e.node(1));
      ASSERT_TRUE(scene.ok()) << scene.error().message;
      EXPECT_EQ(e.ctx().visits(EvalContext::Visit::SceneNode), n + 1);
      EXPECT_EQ(e.ctx().visits(EvalContext::Visit::Question), 4u * n - 3);

      const auto& rects = std::get<rc::node::Group>(scene->kind).children;
      ASSERT_EQ(rects.size(), n);
      double place = 0.0, extent = 1.0;
      for (unsigned k = 0; k < n; ++k) {
        const auto& r = std::get<rc::node::Rect>(rects[k].kind);
        const bool column = std::string_view(kind) == "column";
        ASSERT_EQ(column ? r.y : r.x, place) << k;
        ASSERT_EQ(column ? r.height : r.width, extent) << k;
        ASSERT_EQ(column ? r.x : r.y, 0.0) << k;
        const double before = place;
        place = place + (extent + 1.0);
        extent = 1 + 0.0001 * before;
      }
      // The whole frame, as the commands build it.
      EXPECT_EQ(message(build(text, 0)), "ok");
    }
  }
}

// Children whose sizes ask for the natural size of the group before them: a
// group's natural height was measured again for each question, twice more
// at each group (2^n), and is now measured once for the frame.
TEST(LayoutMemo, NaturalSizesOfNeighboursAreMeasuredOnce) {
  constexpr unsigned kGroups = 200;
  std::string ids = "[", nodes;
  for (unsigned k = 1; k <= kGroups; ++k) {
    const unsigned g = 10 * k, a = g + 1, b = g + 2;
    ids += (k > 1 ? ", " : "") + std::to_string(g);
    const std::string h =
        k == 1 ? std::string("1")
               : R"({"fn": "+", "a": 1, "b": {"fn": "*", "a": 0.5, "b": {"fn": "default_height", "node": )" +
                     std::to_string(g - 10) + "}}}";
    nodes +=
        ", " + group(g, placed(g) + R"(, "height": {"fn": "default_height", "node": )" + std::to_string(g) +
                            R"(}, "children": [)" + std::to_string(a) + ", " + std::to_string(b) +
                            R"(], "layout": {"kind": "column", "gap": 0, "align": 0, "reserve": false})");
    nodes += ", " + rect(a, placed(a) + R"(, "height": )" + h);
    nodes += ", " + rect(b, placed(b) + R"(, "height": )" + h);
  }
  const std::string text = one_scene(column(1, ids + "]", 0) + nodes, "[1]");
  Evaluated e(text);
  ASSERT_TRUE(e.ok());
  auto scene = e.ctx().eval_node(e.node(1));
  ASSERT_TRUE(scene.ok()) << scene.error().message;
  // Group k is 2k high: two rects of 1 + (2k − 2) / 2.
  const auto& groups = std::get<rc::node::Group>(scene->kind).children;
  ASSERT_EQ(groups.size(), kGroups);
  double y = 0.0;
  for (unsigned k = 1; k <= kGroups; ++k) {
    const auto& g = std::get<rc::node::Group>(groups[k - 1].kind);
    ASSERT_EQ(g.height, 2.0 * k) << k;
    ASSERT_EQ(g.y, y) << k;
    y = y + (g.height + 0.0);
  }
  // Sixteen a group (each of its box's and its rects' attributes asks once
  // where it is used), where each group once doubled the questions.
  EXPECT_LE(e.ctx().visits(EvalContext::Visit::Question), 20u * kGroups);
  EXPECT_EQ(message(build(text, 0)), "ok");
}

// A column's rows measured once, asked about in any order, with children
// hidden, listed twice or not in the column at all.
TEST(LayoutMemo, ColumnPlacesAnswerInAnyOrder) {
  const std::string text =
      one_scene(column(1, "[2, 3, 4, 3, 5]", 5) + ", " + rect(2, placed(2) + R"(, "height": 10)") + ", " +
                    rect(3, placed(3) + R"(, "height": 20, "start": 4)") + ", " +
                    rect(4, placed(4) + R"(, "height": 7)") + ", " + rect(5, placed(5) + R"(, "height": 1)") +
                    ", " + rect(6, placed(6) + R"(, "height": 1)"),
                "[1, 6]");
  struct Case {
    FrameId frame;
    std::vector<std::pair<NodeId, const char*>> asked;  // in this order
  };
  const Case cases[] = {
      {0, {{5, "27.0"}, {2, "0.0"}, {4, "15.0"}, {3, "15.0"}, {5, "27.0"}}},  // 3 hidden, listed twice
      {4, {{3, "15.0"}, {5, "77.0"}, {4, "40.0"}, {2, "0.0"}}},               // 10 + 5, 20 + 5, 7 + 5, 20 + 5
      {0, {{2, "0.0"}, {3, "15.0"}, {4, "15.0"}, {5, "27.0"}}},
  };
  for (const auto& c : cases) {
    Evaluated e(text, c.frame);
    ASSERT_TRUE(e.ok());
    for (const auto& [id, y] : c.asked)
      EXPECT_EQ(text_of(e.ctx().default_y(e.node(id))), y) << c.frame << " " << id;
    EXPECT_EQ(text_of(e.ctx().default_y(e.node(6))), "24.5");  // a root, centred in the scene
  }
}

// Attributes that ask, through the layout, for what they themselves take
// part in: the answers of a frame without anything kept.
TEST(LayoutMemo, CyclesFallBackAsWithoutIt) {
  // The middle rect is as high as the last one's place, which depends on it.
  Built rects =
      build(one_scene(column(1, "[2, 3, 4]", 5) + ", " + rect(2, placed(2) + R"(, "height": 10)") + ", " +
                          rect(3, placed(3) + R"(, "height": {"fn": "default_y", "node": 4})") + ", " +
                          rect(4, placed(4) + R"(, "height": 7)"),
                      "[1]"),
            0);
  ASSERT_TRUE(rects.scene.ok()) << message(rects);
  const auto& r = std::get<rc::node::Group>(rects.scene->children.at(0).kind).children;
  EXPECT_EQ(std::get<rc::node::Rect>(r.at(1).kind).y, 15.0);
  EXPECT_EQ(std::get<rc::node::Rect>(r.at(1).kind).height, 20.0);  // 10 + 5, itself 0 + 5
  EXPECT_EQ(std::get<rc::node::Rect>(r.at(2).kind).y, 40.0);       // 10 + 5, 20 + 5

  // The first text's size is half the second one's place.
  auto span = [](unsigned id, std::string_view size) {
    return node_json("t_span", id,
                     R"("font": "DejaVu Sans", "text": "Hg", "font_size": )" + std::string(size));
  };
  Built texts = build(
      one_scene(column(1, "[2, 4]", 3) + ", " +
                    node_json("text", 2, placed(2) + R"(, "font": "DejaVu Sans", "children": [3])") + ", " +
                    span(3, R"({"fn": "/", "a": {"fn": "default_y", "node": 4}, "b": 2})") + ", " +
                    node_json("text", 4, placed(4) + R"(, "font": "DejaVu Sans", "children": [5])") + ", " +
                    span(5, "12"),
                "[1]"),
      0);
  ASSERT_TRUE(texts.scene.ok()) << message(texts);
  const auto& t = std::get<rc::node::Group>(texts.scene->children.at(0).kind).children;
  const auto& first = std::get<rc::node::Text>(t.at(0).kind);
  EXPECT_EQ(std::get<rc::RenderTextSpan>(first.children.at(0)).style.font_size.value, 1.5);
  EXPECT_EQ(std::get<rc::node::Text>(t.at(1).kind).y, 4.0);
}

// A kept result does not answer a question asked while something it
// evaluated is in progress: the answer is a fresh context's, fallback and
// all, and the kept one answers again once that is over.
TEST(LayoutMemo, KeptResultsStandAsideInsideWhatTheyEvaluated) {
  const std::string text =
      one_scene(column(1, "[2, 4]", 5) + ", " +
                    node_json("text", 2, placed(2) + R"(, "font": "DejaVu Sans", "children": [3])") + ", " +
                    node_json("t_span", 3, R"("font": "DejaVu Sans", "font_size": 30, "text": "Hg")") + ", " +
                    rect(4, placed(4) + R"(, "height": 10)"),
                "[1]");
  Evaluated kept(text), fresh(text);
  ASSERT_TRUE(kept.ok() && fresh.ok());
  const auto& size = kept.node(3).kind.get_if<kind::TextSpan>()->text_style.font_size.expr;
  const auto& fresh_size = fresh.node(3).kind.get_if<kind::TextSpan>()->text_style.font_size.expr;

  const std::string height = text_of(kept.ctx().default_height(kept.node(2)));
  const std::string below = text_of(kept.ctx().default_y(kept.node(4)));
  ASSERT_TRUE(kept.ctx().try_begin_eval(size));
  ASSERT_TRUE(fresh.ctx().try_begin_eval(fresh_size));
  const std::string inside_height = text_of(fresh.ctx().default_height(fresh.node(2)));
  const std::string inside_below = text_of(fresh.ctx().default_y(fresh.node(4)));
  EXPECT_NE(inside_height, height);  // the size falls back to 0
  EXPECT_EQ(text_of(kept.ctx().default_height(kept.node(2))), inside_height);
  EXPECT_EQ(text_of(kept.ctx().default_y(kept.node(4))), inside_below);
  kept.ctx().end_eval(size);
  EXPECT_EQ(text_of(kept.ctx().default_height(kept.node(2))), height);
  EXPECT_EQ(text_of(kept.ctx().default_y(kept.node(4))), below);
}

}  // namespace
}  // namespace engine::test
