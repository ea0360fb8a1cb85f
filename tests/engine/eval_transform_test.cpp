// Points carried between node coordinate systems: group chains, group
// placements and their inverses.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/node_transform.hpp"
#include "eval_test_util.hpp"

namespace engine::test {
namespace {

std::vector<NodeId> ids(const GroupChain& chain) {
  return {chain.begin(), chain.end()};
}

// Root rect 1; group 2 holding rect 3 and group 4 with rect 5 inside; the
// groups' keys as given.
std::string nested(std::string_view g2, std::string_view g4 = "") {
  return one_scene(
      rect(1) + ", " + group(2, std::string(g2) + (g2.empty() ? "" : ", ") + R"("children": [3, 4])") + ", " +
          rect(3) + ", " + group(4, std::string(g4) + (g4.empty() ? "" : ", ") + R"("children": [5])") +
          ", " + rect(5),
      "[1, 2]");
}

TEST(NodeTransform, GroupChainsRunFromTheNodeOutwards) {
  Evaluated e(nested(""));
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(ids(e.ctx().group_chain(5)), (std::vector<NodeId>{4, 2}));
  EXPECT_EQ(ids(e.ctx().group_chain(4)), (std::vector<NodeId>{4, 2}));  // a group is in its own chain
  EXPECT_EQ(ids(e.ctx().group_chain(3)), (std::vector<NodeId>{2}));
  EXPECT_EQ(ids(e.ctx().group_chain(1)), (std::vector<NodeId>{}));
  EXPECT_EQ(ids(e.ctx().group_chain(99)), (std::vector<NodeId>{}));
  auto not_a_group = e.ctx().group_transform(e.node(3));
  ASSERT_FALSE(not_a_group.ok());
  EXPECT_EQ(not_a_group.error().message, "node NodeId(3) has no group transform (not a group)");

  // Chains longer than their inline room.
  std::string nodes, roots = "[1]";
  for (unsigned i = 1; i <= 20; ++i) {
    if (i > 1) nodes += ", ";
    nodes += group(i, i < 20 ? "\"children\": [" + std::to_string(i + 1) + "]" : std::string());
  }
  Evaluated deep(one_scene(nodes, roots));
  std::vector<NodeId> expected;
  for (unsigned i = 20; i >= 1; --i) expected.push_back(i);
  EXPECT_EQ(ids(deep.ctx().group_chain(20)), expected);
}

TEST(NodeTransform, PointsBetweenSystems) {
  const std::string moved = R"("x": 100, "y": 50, "pivot_x": 0.3, "pivot_y": 0.9)";
  const std::string turned =
      R"("x": 100, "y": 50, "width": 20, "height": 10, "pivot_x": 0.5, "pivot_y": 0.5, "rotation": 90, "scale_x": 2, "scale_y": 1)";
  struct Case {
    std::string g2, g4;
    NodeId source, target;
    double x, y;
    const char* expected;
  } cases[] = {
      // A rect inside a moved group, to a root rect (the scene's system) or
      // to a node that does not exist.
      {moved, "", 3, 1, 1, 2, "(101.0, 52.0)"},
      {moved, "", 3, 99, 1, 2, "(101.0, 52.0)"},
      {moved, "", 1, 3, 101, 52, "(1.0, 2.0)"},
      // The group's interior, scaled by 2 along its x and turned about its centre.
      {turned, "", 2, 1, 0, 0, "(115.0, 35.0)"},
      {turned, "", 3, 1, 0, 0, "(115.0, 35.0)"},
      // Siblings under a turned parent: the parent does not enter.
      {"\"rotation\": 37, \"scale_x\": 3", "\"x\": 30", 3, 5, 1, 2, "(-29.0, 2.0)"},
      {"\"rotation\": 37, \"scale_x\": 3", "\"x\": 30, \"y\": 7", 4, 3, 1, 2, "(31.0, 9.0)"},
      // Into a target that cannot be inverted.
      {"\"scale_x\": 0", "", 1, 3, 5, 5, "(inf, 5.0)"},
      {"\"scale_x\": 0", "", 1, 3, 0, 5, "(NaN, 5.0)"},
  };
  for (const auto& c : cases) {
    Evaluated e(nested(c.g2, c.g4));
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(text_of(e.ctx().node_transform(c.source, c.target, c.x, c.y)), c.expected)
        << c.g2 << " / " << c.g4 << ": " << c.source << " -> " << c.target;
  }

  // The scene's (0, 10) in a root group turned by 90 degrees about its origin.
  Evaluated root(
      one_scene(rect(1) + ", " + group(2, R"("width": 0, "height": 0, "rotation": 90)"), "[1, 2]"));
  EXPECT_EQ(text_of(root.ctx().node_transform(1, 2, 0, 10)), "(10.0, 6.123233995736766e-16)");
}

TEST(NodeTransform, GroupAttributesAreReadInsideTheSpanAndTheirErrorsPassOn) {
  LogCapture log("engine::eval=trace");
  Evaluated e(nested(R"("x": {"fn": "+", "a": 100, "b": 0})"));
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(text_of(e.ctx().node_transform(3, 1, 0, 0)), "(100.0, 0.0)");
  const std::vector<std::string> lines = log.take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "TRACE node_transform{source=3 target=1 x=0.0 y=0.0}: engine::eval: Call::Add");

  Evaluated bad(nested(R"("pivot_y": {"fn": "default_y", "node": 77})"));
  EXPECT_EQ(text_of(bad.ctx().node_transform(3, 1, 0, 0)), "node NodeId(77) not found");
  // Groups above the shared part are not evaluated at all.
  EXPECT_EQ(text_of(bad.ctx().node_transform(5, 3, 0, 0)), "(0.0, 0.0)");
}

}  // namespace
}  // namespace engine::test
