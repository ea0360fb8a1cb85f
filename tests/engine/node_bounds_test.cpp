// Node bounds: boxes in scene coordinates through scaled and rotated groups,
// for hidden nodes too, and with failures counted as neutral values.

#include "engine/node_bounds.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "eval_test_util.hpp"
#include "support/eval_thread.hpp"
#include "support/render_context.hpp"

namespace engine::test {
namespace {

// Parses text and computes every node's bounds at frame with the shared test render context. A
// parse failure gives an empty map, so later checks fail rather than crash.
NodeBoundsMap bounds_of(std::string_view text, FrameId frame = 0) {
  auto a = animation(text);
  if (!a) return {};
  return all_node_bounds(qm_test::render_context(), *a, frame);
}

// "(x, y, width, height)" of node `id`, or "none".
std::string box(const NodeBoundsMap& m, NodeId id) {
  // find yields a pointer into the map, or null when the id has no box; f32_debug prints 10 as
  // 10.0.
  const NodeBounds* found = m.find(id);
  if (!found) return "none";
  const NodeBounds& b = *found;
  return "(" + common::f32_debug(b.x) + ", " + common::f32_debug(b.y) + ", " + common::f32_debug(b.width) +
         ", " + common::f32_debug(b.height) + ")";
}

// For comparing single fields. A missing id records a non-fatal failure and yields a static box of
// -1s, so no null is dereferenced and the returned reference outlives the call.
const NodeBounds& at(const NodeBoundsMap& m, NodeId id) {
  static const NodeBounds kNone{-1, -1, -1, -1};
  const NodeBounds* found = m.find(id);
  EXPECT_NE(found, nullptr) << id;
  return found ? *found : kNone;
}

// Scale 2 makes the 30 by 40 group 60 by 80 and puts the rect at 10 + 5*2 = 20. Pivot 0.5 halves
// the 100 box about its centre to 25..75, with the rect at 25 + 5*0.5 = 27.5. A 90 degree turn
// about the origin sends rect x 5..15 to 85..95, each box being the axis-aligned hull of the
// turned corners.
TEST(NodeBounds, BoxesThroughGroups) {
  struct Case {
    std::string group_keys;
    const char* group;
    const char* inner;  // rect 2 at (5, 5), 10 by 10, inside the group
  } cases[] = {
      {R"("x": 10, "y": 20, "width": 30, "height": 40)", "(10.0, 20.0, 30.0, 40.0)",
       "(15.0, 25.0, 10.0, 10.0)"},
      {R"("x": 10, "y": 20, "width": 30, "height": 40, "scale_x": 2, "scale_y": 2)",
       "(10.0, 20.0, 60.0, 80.0)", "(20.0, 30.0, 20.0, 20.0)"},
      {R"("width": 100, "height": 100, "pivot_x": 0.5, "pivot_y": 0.5, "scale_x": 0.5, "scale_y": 0.5)",
       "(25.0, 25.0, 50.0, 50.0)", "(27.5, 27.5, 5.0, 5.0)"},
      // The 32-bit cosine of a right angle is -4.371139e-08.
      {R"("x": 100, "width": 50, "height": 50, "rotation": 90)",
       "(49.999996, -2.1855694e-6, 50.000004, 50.000004)", "(85.0, 4.9999995, 10.0, 10.0)"},
  };
  for (const auto& c : cases) {
    const auto m = bounds_of(one_scene(group(1, c.group_keys + R"(, "children": [2])") + ", " +
                                           rect(2, R"("x": 5, "y": 5, "width": 10, "height": 10)"),
                                       "[1]"));
    EXPECT_EQ(box(m, 1), c.group) << c.group_keys;
    EXPECT_EQ(box(m, 2), c.inner) << c.group_keys;
  }
}

TEST(NodeBounds, EveryKindInItsParentsSystem) {
  const std::string text = one_scene(
      rect(1, R"("x": 10, "y": 20, "width": 30, "height": 40)") + ", " +
          group(2, R"("x": 1000, "children": [3, 5, 8], "start": 5)") + ", " +
          node_json("image", 3, R"("x": 100, "y": 100, "children": [4])") + ", " +
          node_json("layer", 4, R"("x": 10, "y": 10, "width": 20, "height": 20, "children": [11])") + ", " +
          node_json("path", 5, R"("children": [6, 7])") + ", " + node_json("move", 6, R"("x": 5, "y": 5)") +
          ", " + node_json("close", 7) + ", " + node_json("text", 8, R"("x": 50, "y": 60, "children": [9])") +
          ", " + node_json("t_group", 9, R"("children": [10])") + ", " +
          node_json("t_span", 10, R"("text": "Hi")") + ", " +
          rect(11, R"("x": 1, "y": 2, "width": 3, "height": 4)"),
      "[1, 2]");
  const auto m = bounds_of(text, 0);  // group 2 is not shown yet: bounds all the same
  // All eleven nodes get a box, including those under group 2 that are hidden at this frame.
  EXPECT_EQ(m.size(), 11u);
  EXPECT_EQ(box(m, 1), "(10.0, 20.0, 30.0, 40.0)");
  EXPECT_EQ(box(m, 3), "(1100.0, 100.0, 10.0, 10.0)");
  // Children of images, layers, paths and texts are not moved by them.
  EXPECT_EQ(box(m, 4), "(1010.0, 10.0, 20.0, 20.0)");
  EXPECT_EQ(box(m, 11), "(1001.0, 2.0, 3.0, 4.0)");
  // A path, its move and its close have no size. Each sits at group 2's origin plus its own
  // position, so the move lands at 1005, 5.
  EXPECT_EQ(box(m, 5), "(1000.0, 0.0, 0.0, 0.0)");
  EXPECT_EQ(box(m, 6), "(1005.0, 5.0, 0.0, 0.0)");
  EXPECT_EQ(box(m, 7), "(1000.0, 0.0, 0.0, 0.0)");
  // Text parts sit at the origin of their text's system, with their measured size.
  EXPECT_EQ(at(m, 8).x, 1050.0f);
  EXPECT_EQ(at(m, 8).y, 60.0f);
  EXPECT_EQ(at(m, 10).x, 1000.0f);
  EXPECT_EQ(at(m, 10).y, 0.0f);
  EXPECT_GT(at(m, 10).width, 0.0f);
  EXPECT_GT(at(m, 10).height, 0.0f);
  // With a single span, the t_group and the text measure exactly the span's width.
  EXPECT_EQ(at(m, 9).width, at(m, 10).width);
  EXPECT_EQ(at(m, 8).width, at(m, 10).width);
}

// default_x of node 99 cannot succeed because the scene holds no node 99. Every key set to it is
// expected to count as its neutral value.
TEST(NodeBounds, FailuresCountAsNeutralValues) {
  const std::string failing = R"({"fn": "default_x", "node": 99})";
  const std::string text = one_scene(
      group(1, R"("width": 10, "height": 10, "x": 5, "y": 0, "scale_x": )" + failing + R"(, "rotation": )" +
                   failing + R"(, "pivot_x": )" + failing + R"(, "children": [2])") +
          ", " + rect(2, R"("width": )" + failing + R"(, "height": 4)") + ", " +
          node_json("text", 3, R"("children": [4])") + ", " + node_json("t_group", 4, R"("children": [5])") +
          ", " + node_json("t_span", 5, R"("font_size": )" + failing),
      "[1, 3]");
  const auto m = bounds_of(text);
  EXPECT_EQ(box(m, 1), "(5.0, 0.0, 10.0, 10.0)");  // scale 1, rotation 0, pivot 0
  // The rect's failing width becomes 0 while its height of 4 stays; its position is group 1's (5,
  // 0).
  EXPECT_EQ(box(m, 2), "(5.0, 0.0, 0.0, 4.0)");
  // Text that cannot be evaluated measures nothing.
  EXPECT_EQ(box(m, 3), "(0.0, 0.0, 0.0, 0.0)");
  // A span whose font size fails collapses both the span and its text 3 to a zero box at the
  // origin.
  EXPECT_EQ(box(m, 5), "(0.0, 0.0, 0.0, 0.0)");
}

TEST(NodeBounds, ANodeUnderTwoParentsKeepsItsLastBoxAndDeepTreesEnd) {
  const auto twice = bounds_of(one_scene(group(1, R"("x": 10, "children": [3])") + ", " +
                                             group(2, R"("x": 20, "children": [3])") + ", " + rect(3),
                                         "[1, 2]"));
  // Node 3 is reached under group 1 (x 10) and then under group 2 (x 20); the later box overwrites
  // the first, giving 20.
  EXPECT_EQ(box(twice, 3), "(20.0, 0.0, 10.0, 10.0)");

  // Every node within the limit has its box; deeper than evaluation goes,
  // the walk stops instead of failing.
  auto chain = [](unsigned depth) {
    std::string nodes;
    for (unsigned i = 1; i <= depth; ++i) {
      if (i > 1) nodes += ", ";
      nodes += group(
          i, R"("x": 1)" + (i < depth ? R"(, "children": [)" + std::to_string(i + 1) + "]" : std::string()));
    }
    return one_scene(nodes, "[1]");
  };
  constexpr unsigned kLimit = EvalContext::kMaxNesting;
  qm_test::on_eval_stack([&] {
    const auto full = bounds_of(chain(kLimit));
    EXPECT_EQ(full.size(), kLimit);
    EXPECT_EQ(box(full, kLimit), "(" + std::to_string(kLimit) + ".0, 0.0, 10.0, 10.0)");
    // One level past the limit the walk ends without error, keeping exactly kLimit boxes and none
    // for the deepest node.
    const auto deep = bounds_of(chain(kLimit + 1));
    EXPECT_EQ(deep.size(), kLimit);
    EXPECT_EQ(deep.find(kLimit + 1), nullptr);
  });
}

// Ids are (i*7919 mod 3001) * 1024, all multiples of 1024. Since 3001 is prime and 7919 is no
// multiple of it, i from 0 to 3000 hits each of the 3001 ids once, and the remaining 1999 inserts
// repeat them (i = 3001 gives id 0 again).
TEST(NodeBoundsMap, KeepsOneBoxPerIdInFirstReachedOrder) {
  // Checked against std::map over ids that collide in the low bits.
  NodeBoundsMap m;
  std::map<NodeId, NodeBounds> reference;
  std::vector<NodeId> order;
  for (unsigned i = 0; i < 5000; ++i) {
    const NodeId id = (i * 7919u) % 3001u * 1024u;
    const NodeBounds b{static_cast<float>(i), 0, 1, 1};
    // order keeps each id's first insertion; a later insert of the same id only replaces its
    // value.
    if (!reference.count(id)) order.push_back(id);
    reference[id] = b;
    m.insert_or_assign(id, b);
  }
  ASSERT_EQ(m.size(), reference.size());
  std::size_t k = 0;
  for (const auto& [id, b] : m) {
    EXPECT_EQ(id, order[k++]);
    EXPECT_EQ(b, reference[id]);
  }
  for (const auto& [id, b] : reference) ASSERT_NE(m.find(id), nullptr);
  // 1 is no multiple of 1024, so it was never stored; an empty map does not find even 0, which m
  // does hold.
  EXPECT_EQ(m.find(1), nullptr);
  EXPECT_EQ(NodeBoundsMap().find(0), nullptr);
}

// With no root nothing is walked, so rect 1 gets no box even though it exists.
TEST(NodeBounds, NoRootsNoBoxes) {
  EXPECT_TRUE(bounds_of(one_scene(rect(1), "[]")).empty());
}

}  // namespace
}  // namespace engine::test
