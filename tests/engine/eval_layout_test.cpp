// Natural sizes, layout extents, group box offsets and default positions in
// rows, columns and centred layouts.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "eval_test_util.hpp"
#include "support/temp_dir.hpp"

namespace engine::test {
namespace {

namespace rc = renderer_core;

std::string lane(std::string_view kind, double gap, double align, bool reserve) {
  return std::string(R"("layout": {"kind": ")") + std::string(kind) + R"(", "gap": )" + std::to_string(gap) +
         R"(, "align": )" + std::to_string(align) + R"(, "reserve": )" + (reserve ? "true" : "false") + "}";
}

// Group 1 holding rects 2, 3 and 4 of widths 10, 20, 30 (heights 5, 15, 8);
// rect 3 starts at frame 5.
std::string three_in_a_lane(std::string_view kind, bool reserve) {
  return one_scene(
      group(1, R"("width": 200, "height": 100, "children": [2, 3, 4], )" + lane(kind, 5, 0, reserve)) + ", " +
          rect(2, R"("width": 10, "height": 5)") + ", " +
          rect(3, R"("width": 20, "height": 15, "start": 5)") + ", " + rect(4, R"("width": 30, "height": 8)"),
      "[1]");
}

TEST(Layout, RowsCountTheChildrenShownOrReserved) {
  struct Case {
    bool reserve;
    FrameId frame;
    const char* width;  // natural width of the row
    const char* third;  // default x of its third child
  } cases[] = {
      {false, 5, "70.0", "40.0"},  // 10 + 5 + 20 + 5 + 30; 10 + 5 + 20 + 5
      {false, 0, "45.0", "15.0"},  // the middle child is not shown yet
      {true, 0, "70.0", "40.0"},   // ... but keeps its place
  };
  for (const auto& c : cases) {
    Evaluated e(three_in_a_lane("row", c.reserve), c.frame);
    ASSERT_TRUE(e.ok());
    const auto& ctx = e.ctx();
    EXPECT_EQ(text_of(ctx.default_width(e.node(1))), c.width) << c.reserve << " " << c.frame;
    EXPECT_EQ(text_of(ctx.default_x(e.node(4))), c.third) << c.reserve << " " << c.frame;
    EXPECT_EQ(text_of(ctx.default_x(e.node(2))), "0.0");
    // Across the row: the tallest child, shown or not; placed by align 0.
    EXPECT_EQ(text_of(ctx.default_height(e.node(1))), "15.0");
    EXPECT_EQ(text_of(ctx.default_y(e.node(4))), "0.0");
  }
}

TEST(Layout, ColumnsStackAlongYAndAlignAcross) {
  Evaluated e(three_in_a_lane("column", false), 5);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(text_of(e.ctx().default_height(e.node(1))), "38.0");  // 5 + 5 + 15 + 5 + 8
  EXPECT_EQ(text_of(e.ctx().default_y(e.node(4))), "30.0");
  EXPECT_EQ(text_of(e.ctx().default_width(e.node(1))), "30.0");

  struct Case {
    const char* kind;
    double align;
    const char* x;
    const char* y;
  } cases[] = {
      {"column", 1.0, "70.0", "0.0"},                               // (100 - 30) * align across; first along
      {"column", 0.5, "35.0", "0.0"}, {"row", 1.0, "0.0", "40.0"},  // (50 - 10) * align across
      {"row", 0.25, "0.0", "10.0"},   {"center", 0, "35.0", "20.0"},  // centred both ways
  };
  for (const auto& c : cases) {
    Evaluated one(one_scene(
        group(1, R"("width": 100, "height": 50, "children": [2], )" + lane(c.kind, 7, c.align, false)) +
            ", " + rect(2, R"("width": 30, "height": 10)"),
        "[1]"));
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(text_of(one.ctx().default_x(one.node(2))), c.x) << c.kind << " " << c.align;
    EXPECT_EQ(text_of(one.ctx().default_y(one.node(2))), c.y) << c.kind << " " << c.align;
  }
}

TEST(Layout, AnEmptyGroupMeasuresZeroWithoutItsGap) {
  // The gap would fail if it were evaluated.
  const std::string gap =
      R"("layout": {"kind": "row", "gap": {"fn": "default_x", "node": 99}, "align": 0, "reserve": false})";
  Evaluated empty(one_scene(group(1, gap), "[1]"));
  EXPECT_EQ(text_of(empty.ctx().default_width(empty.node(1))), "0.0");
  EXPECT_EQ(text_of(empty.ctx().default_height(empty.node(1))), "0.0");
  Evaluated one(one_scene(group(1, std::string(gap) + R"(, "children": [2])") + ", " + rect(2), "[1]"));
  EXPECT_EQ(text_of(one.ctx().default_width(one.node(1))), "node NodeId(99) not found");
}

TEST(Layout, RotatedGroupsTakeTheRoomOfTheirTurnedBox) {
  const std::string turned = R"("width": 100, "height": 50, "pivot_x": 0.5, "pivot_y": 0.5, "rotation": 90)";
  Evaluated e(
      one_scene(group(1, R"("width": 300, "height": 300, "children": [2, 3], )" + lane("row", 5, 0, false)) +
                    ", " + rect(2, R"("width": 10)") + ", " + group(3, turned),
                "[1]"));
  ASSERT_TRUE(e.ok());
  const auto& ctx = e.ctx();
  EXPECT_EQ(text_of(ctx.layout_width(e.node(3))), "50.00000000000001");  // cos 90 is 6.123233995736766e-17
  EXPECT_EQ(text_of(ctx.layout_height(e.node(3))), "100.0");
  EXPECT_EQ(text_of(ctx.group_box_offset(e.node(3))), "(25.0, -25.0)");
  EXPECT_EQ(text_of(ctx.default_x(e.node(3))), "-10.0");  // 10 + 5 - 25
  // Its size, not its rotation, is what its parent's natural size adds up.
  EXPECT_EQ(text_of(ctx.default_width(e.node(1))), "115.0");
  // Other kinds have no box offset; scales stretch the extent, negative ones too.
  EXPECT_EQ(text_of(ctx.group_box_offset(e.node(2))), "(0.0, 0.0)");
  Evaluated scaled(one_scene(group(1, R"("width": 10, "height": 4, "scale_x": -2, "scale_y": 3)"), "[1]"));
  EXPECT_EQ(text_of(scaled.ctx().layout_width(scaled.node(1))), "-20.0");
  EXPECT_EQ(text_of(scaled.ctx().layout_height(scaled.node(1))), "12.0");
  EXPECT_EQ(text_of(scaled.ctx().group_box_offset(scaled.node(1))), "(-20.0, 0.0)");
}

TEST(Layout, RootsAreCentredInTheScene) {
  // The scene is 100 by 50.
  Evaluated e(one_scene(
      rect(
          1,
          R"("x": {"fn": "default_x", "node": 1}, "y": {"fn": "default_y", "node": 1}, "width": 30, "height": 20)"),
      "[1]"));
  EXPECT_EQ(text_of(e.x(1)), "35.0");
  EXPECT_EQ(text_of(e.y(1)), "15.0");
}

TEST(Layout, KindsWithoutAPlaceInALayout) {
  const std::string text = one_scene(
      node_json("path", 1, R"("children": [2])") + ", " + node_json("move", 2, R"("x": 4, "y": 4)") + ", " +
          node_json("image", 3, R"("path": "/no/such/image.png", "children": [4])") + ", " +
          node_json("layer", 4, R"("children": [5])") + ", " + rect(5) + ", " +
          node_json("text", 6, R"("children": [7])") + ", " + node_json("t_span", 7) + ", " +
          group(8, R"("children": [9])") + ", " + rect(9),
      "[1, 3, 6, 8]");
  Evaluated e(text);
  ASSERT_TRUE(e.ok());
  const auto& ctx = e.ctx();
  for (NodeId id : {1u, 2u, 4u}) {
    EXPECT_EQ(text_of(ctx.default_x(e.node(id))), "0.0") << id;
    EXPECT_EQ(text_of(ctx.default_width(e.node(id))), "0.0") << id;
  }
  // An image that cannot be read has no natural size, and neither has its layer.
  EXPECT_EQ(text_of(ctx.default_width(e.node(3))), "0.0");
  EXPECT_EQ(text_of(ctx.default_height(e.node(4))), "0.0");
  // A node of the tree whose parent is no group cannot be placed.
  EXPECT_EQ(text_of(ctx.default_x(e.node(5))),
            "node NodeId(5) cannot take a default position: its parent NodeId(4) is a layer, not a group");
  // Rects, unlike groups, have no natural size.
  EXPECT_EQ(text_of(ctx.default_width(e.node(9))), "0.0");
  EXPECT_EQ(text_of(ctx.default_width(e.node(8))), "10.0");
}

TEST(Layout, ImagesMeasureTheirFileKeepingItsAspect) {
  qm_test::TempDir dir;
  const std::string svg = dir / "drawing.svg";
  std::ofstream(svg) << R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100">)"
                     << R"(<g label="A"><rect width="10" height="10"/></g><g label="B"/></svg>)";
  struct Case {
    const char* width;
    const char* height;
    const char* natural;  // (default width, default height)
  } cases[] = {
      {R"({"fn": "default_width", "node": 1})", "50", "(100.0, 100.0)"},
      {R"({"fn": "default_width", "node": 1})", R"({"fn": "default_height", "node": 1})", "(200.0, 100.0)"},
      {"50", R"({"fn": "default_height", "node": 1})", "(200.0, 25.0)"},
      {"0", "0", "(0.0, 0.0)"},
  };
  for (const auto& c : cases) {
    const std::string text =
        one_scene(node_json("image", 1,
                            std::string(R"("path": ")") + svg + R"(", "width": )" + c.width +
                                R"(, "height": )" + c.height + R"(, "children": [2])") +
                      ", " + node_json("layer", 2, R"("layer_name": "B", "width": 1, "height": 1)"),
                  "[1]");
    Evaluated e(text);
    ASSERT_TRUE(e.ok());
    const auto w = e.ctx().default_width(e.node(1)), h = e.ctx().default_height(e.node(1));
    ASSERT_TRUE(w.ok() && h.ok());
    EXPECT_EQ(text_of(common::Result<std::pair<double, double>>(std::pair{*w, *h})), c.natural)
        << c.width << " " << c.height;
    // A layer measures its image's file.
    EXPECT_EQ(text_of(e.ctx().default_width(e.node(2))), "200.0");
    EXPECT_EQ(text_of(e.ctx().default_height(e.node(2))), "100.0");
  }
  // Rendered frames list the drawing's layers.
  auto b = build(one_scene(node_json("image", 1, std::string(R"("path": ")") + svg + "\""), "[1]"), 0);
  ASSERT_TRUE(b.scene.ok()) << message(b);
  const auto& img = std::get<rc::node::Image>(b.scene->children.at(0).kind);
  ASSERT_TRUE(img.all_svg_layers);
  EXPECT_EQ(*img.all_svg_layers,
            (std::vector<common::SharedStr>{common::SharedStr("A"), common::SharedStr("B")}));
}

TEST(Layout, TextMeasuresItsBlocksAndPlacesItsSpans) {
  // Two blocks: "Hello", then "ab" and "cd" in one line, with an empty span.
  auto span = [](unsigned id, const char* text) {
    return node_json("t_span", id,
                     std::string(R"("font": "DejaVu Sans", "font_size": 16, "text": ")") + text + "\"");
  };
  const std::string text =
      one_scene(node_json("text", 1, R"("x": 3, "children": [2, 4])") + ", " +
                    node_json("t_group", 2, R"("children": [3])") + ", " + span(3, "Hello") + ", " +
                    node_json("t_group", 4, R"("children": [5, 6, 7])") + ", " + span(5, "ab") + ", " +
                    span(6, "cd") + ", " + span(7, ""),
                "[1]");
  Evaluated e(text);
  ASSERT_TRUE(e.ok());
  const auto& ctx = e.ctx();
  auto value = [](const common::Result<double>& r) {
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? r.value() : -1.0;
  };
  const double first_w = value(ctx.default_width(e.node(2))), first_h = value(ctx.default_height(e.node(2)));
  const double second_w = value(ctx.default_width(e.node(4))),
               second_h = value(ctx.default_height(e.node(4)));
  EXPECT_GT(first_w, second_w);
  EXPECT_GT(first_h, 10.0);
  // The text: the widest block, and the blocks stacked.
  EXPECT_EQ(value(ctx.default_width(e.node(1))), first_w);
  EXPECT_EQ(value(ctx.default_height(e.node(1))),
            static_cast<double>(static_cast<float>(first_h) + static_cast<float>(second_h)));
  // Spans of the second block start below the first; "cd" after "ab".
  EXPECT_EQ(text_of(ctx.default_y(e.node(5))), common::f64_debug(first_h));
  EXPECT_EQ(text_of(ctx.default_x(e.node(5))), "0.0");
  const double cd = value(ctx.default_x(e.node(6)));
  EXPECT_GT(cd, 0.0);
  EXPECT_NEAR(cd, value(ctx.default_width(e.node(5))), 1.0);
  EXPECT_EQ(text_of(ctx.span_offset(e.node(4))), text_of(ctx.span_offset(e.node(5))));  // its first span
  EXPECT_EQ(text_of(ctx.default_y(e.node(3))), "0.0");
  // A span without glyphs has no place.
  EXPECT_EQ(text_of(ctx.span_offset(e.node(7))), "(0.0, 0.0)");
  // The text node itself is laid out like any node: centred at the root.
  EXPECT_EQ(text_of(ctx.default_x(e.node(1))), common::f64_debug((100 - first_w) * 0.5));
}

TEST(Layout, AGroupWhoseFirstSpanHasNoGlyphHasNoPlace) {
  // text [t_span "top", t_group [t_span "", t_span "xy"]]: the group's first
  // span has no glyph, so the group gets (0, 0); "xy" is not consulted.
  auto span = [](unsigned id, const char* text) {
    return node_json("t_span", id,
                     std::string(R"("font": "DejaVu Sans", "font_size": 16, "text": ")") + text + "\"");
  };
  const std::string text = one_scene(node_json("text", 1, R"("children": [2, 3])") + ", " + span(2, "top") +
                                         ", " + node_json("t_group", 3, R"("children": [4, 5])") + ", " +
                                         span(4, "") + ", " + span(5, "xy"),
                                     "[1]");
  Evaluated e(text);
  ASSERT_TRUE(e.ok());
  const auto& ctx = e.ctx();
  EXPECT_EQ(text_of(ctx.span_offset(e.node(3))), "(0.0, 0.0)");
  EXPECT_EQ(text_of(ctx.default_x(e.node(3))), "0.0");
  EXPECT_EQ(text_of(ctx.default_y(e.node(3))), "0.0");
  EXPECT_EQ(text_of(ctx.span_offset(e.node(4))), "(0.0, 0.0)");
  // "xy" itself sits below "top" (at x 0 after the empty span).
  const auto xy = ctx.default_y(e.node(5));
  ASSERT_TRUE(xy.ok()) << xy.error().message;
  EXPECT_GT(*xy, 10.0);
  EXPECT_EQ(*xy, *ctx.default_height(e.node(2)));
}

TEST(Layout, SpansOutsideAnyText) {
  // Nodes that no root reaches are kept, and their parent links may even run
  // in a circle; questions about them still end.
  const std::string text = one_scene(
      rect(1) + ", " + node_json("t_span", 2) + ", " + node_json("t_group", 3, R"("children": [4])") + ", " +
          node_json("t_group", 4, R"("children": [3])") + ", " + group(5, R"("children": [6])") + ", " +
          group(6, R"("children": [5])"),
      "[1]");
  Evaluated e(text);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(text_of(e.ctx().default_x(e.node(2))), "node NodeId(2) has no Text ancestor");
  EXPECT_EQ(text_of(e.ctx().default_y(e.node(3))), "node NodeId(3) has no Text ancestor");
  EXPECT_EQ(text_of(e.ctx().node_transform(5, 1, 1, 2)), "(1.0, 2.0)");
}

TEST(Layout, RenderedFramesShowTheLayout) {
  const std::string placed = R"("x": {"fn": "default_x", "node": ID}, "y": {"fn": "default_y", "node": ID})";
  auto at = [&](unsigned id, std::string extra) {
    std::string keys = placed;
    for (std::size_t p; (p = keys.find("ID")) != std::string::npos;) keys.replace(p, 2, std::to_string(id));
    return rect(id, keys + ", " + extra);
  };
  const std::string text = one_scene(
      group(1, R"("x": 0, "y": 0, "width": 100, "height": 40, "children": [2, 3, 4], )" +
                   lane("row", 5, 0.5, false)) +
          ", " + at(2, R"("width": 10, "height": 10)") + ", " +
          at(3, R"("width": 20, "height": 20, "end": 3)") + ", " + at(4, R"("width": 30, "height": 40)"),
      "[1]");
  struct Case {
    FrameId frame;
    std::vector<std::pair<double, double>> places;
  } cases[] = {
      {0, {{0, 15}, {15, 10}, {40, 0}}},
      {3, {{0, 15}, {15, 0}}},  // the second rect has ended: the third moves up
  };
  for (const auto& c : cases) {
    auto b = build(text, c.frame);
    ASSERT_TRUE(b.scene.ok()) << message(b);
    const auto& g = std::get<rc::node::Group>(b.scene->children.at(0).kind);
    std::vector<std::pair<double, double>> got;
    for (const auto& child : g.children) {
      const auto& r = std::get<rc::node::Rect>(child.kind);
      got.emplace_back(r.x, r.y);
    }
    EXPECT_EQ(got, c.places) << c.frame;
  }
}

}  // namespace
}  // namespace engine::test
