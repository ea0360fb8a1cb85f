// Path geometry: segments from commands, lengths, and points at fractions of
// the length.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/path_geometry.hpp"
#include "eval_test_util.hpp"

namespace engine::test {
namespace {

// Path node 1 with the commands `cmds` ("move 0 0", "line 10 0", "close",
// "cubic x y c1x c1y c2x c2y"), numbered from 2.
std::string path_of(const std::vector<std::string>& cmds) {
  std::string nodes, children;
  unsigned id = 2;
  for (const std::string& c : cmds) {
    std::vector<std::string> w;
    for (std::size_t at = 0; at < c.size();) {
      std::size_t end = c.find(' ', at);
      if (end == std::string::npos) end = c.size();
      w.push_back(c.substr(at, end - at));
      at = end + 1;
    }
    std::string keys;
    if (w.size() >= 3) keys = R"("x": )" + w[1] + R"(, "y": )" + w[2];
    if (w[0] == "cubic") {
      keys +=
          R"(, "c1_x": )" + w[3] + R"(, "c1_y": )" + w[4] + R"(, "c2_x": )" + w[5] + R"(, "c2_y": )" + w[6];
    }
    nodes += ", " + node_json(w[0], id, keys);
    children += (children.empty() ? "" : ", ") + std::to_string(id);
    ++id;
  }
  return one_scene(node_json("path", 1, R"("children": [)" + children + "]") + nodes, "[1]");
}

TEST(PathGeometry, LengthsAndPointsOfLinePaths) {
  struct Case {
    std::vector<std::string> cmds;
    const char* length;
    std::vector<std::pair<double, const char*>> points;  // t and the point there
  } cases[] = {
      {{}, "-0.0", {{-1, "(0.0, 0.0)"}, {0.5, "(0.0, 0.0)"}, {2, "(0.0, 0.0)"}}},
      {{"move 5 7"}, "-0.0", {{0, "(5.0, 7.0)"}, {0.5, "(5.0, 7.0)"}, {1, "(5.0, 7.0)"}}},
      // A first line starts at the origin, which is then the start point.
      {{"line 3 4"}, "5.0", {{-1, "(0.0, 0.0)"}, {0.5, "(1.5, 2.0)"}, {1, "(3.0, 4.0)"}}},
      {{"move 0 0", "line 10 0", "line 10 10", "line 0 10", "close"},
       "40.0",
       {{0.875, "(0.0, 5.0)"},  // on the closing line
        {0.25, "(10.0, 0.0)"},  // the end of the first segment
        {0.3, "(10.0, 2.0)"},
        {1, "(0.0, 0.0)"},
        {2, "(0.0, 0.0)"}}},
      // The jump between subpaths has no length; a close goes back to the
      // last move, which is also where the path ends.
      {{"move 0 0", "line 10 0", "move 20 0", "line 30 0"}, "20.0", {{0.75, "(25.0, 0.0)"}}},
      {{"move 0 0", "line 10 0", "move 20 0", "line 30 0", "close"},
       "30.0",
       {{0.8, "(26.0, 0.0)"}, {1, "(20.0, 0.0)"}, {0, "(0.0, 0.0)"}}},
      // A close right after a move adds nothing; before any move it closes
      // towards the origin.
      {{"move 4 4", "close"}, "-0.0", {{0.5, "(4.0, 4.0)"}}},
      {{"line 5 0", "close"}, "10.0", {{0.75, "(2.5, 0.0)"}, {1, "(0.0, 0.0)"}}},
      // A path of zero length answers with its start.
      {{"move 1 1", "line 1 1", "line 1 1"}, "0.0", {{0.5, "(1.0, 1.0)"}}},
  };
  for (const auto& c : cases) {
    Evaluated e(path_of(c.cmds));
    ASSERT_TRUE(e.ok());
    const std::string name = ::testing::PrintToString(c.cmds);
    EXPECT_EQ(text_of(e.ctx().path_length(1)), c.length) << name;
    for (const auto& [t, point] : c.points)
      EXPECT_EQ(text_of(e.ctx().path_point(1, t)), point) << name << " t=" << t;
  }
}

TEST(PathGeometry, CubicsHaveAbsoluteControlPointsAndMeasureSixtyFourChords) {
  Evaluated e(path_of({"cubic 100 0 0 50 0 50"}));
  ASSERT_TRUE(e.ok());
  auto geometry = e.ctx().path_segments(1);
  ASSERT_TRUE(geometry.ok()) << geometry.error().message;
  ASSERT_EQ(geometry->segments.size(), 1u);
  const auto& c = std::get<path_segment::Cubic>(geometry->segments[0]);
  EXPECT_EQ(c.p0, (PathPoint{0, 0}));
  EXPECT_EQ(c.c1, (PathPoint{0, 50}));
  EXPECT_EQ(c.c2, (PathPoint{100, 50}));
  EXPECT_EQ(c.p3, (PathPoint{100, 0}));

  // The measured length is the plain sum of chords between curve points.
  double reference = 0;
  PathPoint prev = c.p0;
  for (int i = 1; i <= 64; ++i) {
    const PathPoint q = cubic_point(c.p0, c.c1, c.c2, c.p3, i * 0.015625);
    reference = std::sqrt((q.x - prev.x) * (q.x - prev.x) + (q.y - prev.y) * (q.y - prev.y)) + reference;
    prev = q;
  }
  EXPECT_EQ(segment_length(geometry->segments[0]), reference);
  EXPECT_EQ(text_of(e.ctx().path_length(1)), common::f64_debug(reference));
  EXPECT_GT(reference, 100.0);
  // Inside a cubic the point moves with the curve parameter.
  EXPECT_EQ(text_of(e.ctx().path_point(1, 0.5)), "(50.0, 37.5)");
  EXPECT_EQ(text_of(e.ctx().path_point(1, 1)), "(100.0, 0.0)");

  // Control points on the line: the chords add up to the line's length.
  Evaluated flat(path_of({"move 10 0", "cubic 100 0 30 0 -30 0"}));
  auto length = flat.ctx().path_length(1);
  ASSERT_TRUE(length.ok());
  EXPECT_NEAR(*length, 90.0, 1e-9);
}

TEST(PathGeometry, WrongKindsAndFailingCommands) {
  const std::string text = one_scene(
      node_json("path", 1, R"("children": [2, 3])") + ", " + node_json("line", 2, R"("x": 1, "y": 1)") +
          ", " + rect(3) + ", " + node_json("path", 4, R"("children": [5, 6])") + ", " +
          node_json("move", 5, R"("x": {"fn": "default_y", "node": 50}, "y": 0)") + ", " +
          node_json("line", 6, R"("x": {"fn": "default_x", "node": 60}, "y": 0)"),
      "[1, 4]");
  Evaluated e(text);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(text_of(e.ctx().path_length(1)), "unexpected node kind in path children: NodeId(3)");
  EXPECT_EQ(text_of(e.ctx().path_point(1, 0.5)), "unexpected node kind in path children: NodeId(3)");
  EXPECT_EQ(text_of(e.ctx().path_length(4)), "node NodeId(50) not found");  // the first error
  EXPECT_EQ(text_of(e.ctx().path_point(3, 0.5)).rfind("expected path node, got Rect { position: ", 0), 0u);
  EXPECT_EQ(text_of(e.ctx().path_length(9)), "node NodeId(9) not found");
}

TEST(PathGeometry, PathPointsInExpressionsFollowTheirFraction) {
  // Rect 9 rides along the square as t runs from 0 at frame 0 to 1 at frame 8.
  std::string square = path_of({"move 0 0", "line 10 0", "line 10 10", "line 0 10", "close"});
  const std::string rider =
      rect(9, R"("x": {"fn": "path_x", "node": 1, "t": {"values": [[0, 0, "S"], [8, 1, "L"]]}},
                                       "y": {"fn": "path_y", "node": 1, "t": {"values": [[0, 0, "S"], [8, 1, "L"]]}})");
  square.insert(square.rfind(']'), ", " + rider);
  square.replace(square.find("\"children\": [1]"), 15, "\"children\": [1, 9]");
  const std::pair<FrameId, std::pair<double, double>> cases[] = {
      {0, {0, 0}}, {1, {5, 0}}, {3, {10, 5}}, {5, {5, 10}}, {7, {0, 5}}, {8, {0, 0}},
  };
  for (const auto& [frame, place] : cases) {
    Evaluated e(square, frame);
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(text_of(e.x(9)), common::f64_debug(place.first)) << frame;
    EXPECT_EQ(text_of(e.y(9)), common::f64_debug(place.second)) << frame;
  }
}

}  // namespace
}  // namespace engine::test
