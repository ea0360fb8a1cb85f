// build_scene: choice of scene and frame, visibility of roots, the order of
// evaluation and of errors.

#include <gtest/gtest.h>

#include <vector>

#include "eval_test_util.hpp"
#include "support/render_context.hpp"

namespace engine::test {
namespace {

namespace rc = renderer_core;

// Collects root ids in order, so the tests check both which roots are shown and their order.
std::vector<std::uint64_t> root_ids(const rc::RenderScene& s) {
  std::vector<std::uint64_t> ids;
  for (const auto& n : s.children) ids.push_back(n.id);
  return ids;
}

// The scene's width, height and fill come from one_scene's defaults. Only the root rect's
// attributes are given here.
TEST(BuildScene, BackgroundSizeAndRootRectangle) {
  auto b = build(one_scene(rect(1, R"("x": 3, "y": 4, "width": 5, "height": 6, "z_level": {"expr": 2},
                                       "fill_color": "#00ff00", "stroke_color": "white", "stroke_width": 1.5,
                                       "alpha": 0.25)"),
                           "[1]"),
                 0);
  ASSERT_TRUE(b.scene.ok()) << b.scene.error().message;
  const rc::RenderScene& s = *b.scene;
  EXPECT_EQ(s.width, 100);
  EXPECT_EQ(s.height, 50);
  // These are one_scene's default scene size and background, not values taken from the rect.
  EXPECT_EQ(s.fill_color, (common::Color{1, 0, 0, 1}));
  ASSERT_EQ(s.children.size(), 1u);
  EXPECT_EQ(s.children[0].id, 1u);
  const auto* r = std::get_if<rc::node::Rect>(&s.children[0].kind);
  ASSERT_TRUE(r);
  EXPECT_EQ((std::vector<double>{r->x, r->y, r->width, r->height}), (std::vector<double>{3, 4, 5, 6}));
  // "#00ff00" is parsed as hex bytes scaled to 0..1 with alpha 1, giving {0, 1, 0, 1}.
  EXPECT_EQ(r->style.fill_color, (common::Color{0, 1, 0, 1}));
  EXPECT_EQ(r->style.stroke_color, (common::Color{1, 1, 1, 1}));
  EXPECT_EQ(r->style.stroke_width, 1.5);
  EXPECT_EQ(r->style.alpha, 0.25);
  // As with other nodes, an {"expr": 2} z_level gives Inherited rather than Set.
  EXPECT_EQ(r->z_level, rc::Inheritable<double>::Inherited(2));
}

TEST(BuildScene, RootsAreShownFromTheirStartUntilBeforeTheirEnd) {
  // Rect 1 starts at 10 and has no end, rect 2 spans [3, 6), rect 3's start equals its end so its
  // window is empty, and rect 4 has no bounds.
  const std::string text = one_scene(rect(1, R"("start": 10)") + ", " + rect(2, R"("start": 3, "end": 6)") +
                                         ", " + rect(3, R"("start": 4, "end": 4)") + ", " + rect(4),
                                     "[1, 2, 3, 4]");
  struct Case {
    std::uint32_t frame;
    std::vector<std::uint64_t> ids;
  };
  // Rect 3 never appears, and frame 4000000000 shows that rect 1 has no upper bound.
  const Case cases[] = {
      {0, {4}}, {2, {4}}, {3, {2, 4}},  {4, {2, 4}},           {5, {2, 4}},
      {6, {4}}, {9, {4}}, {10, {1, 4}}, {4000000000u, {1, 4}},
  };
  auto a = animation(text);
  for (const Case& c : cases) {
    // Scene index 0 is fixed, so c.frame is used directly as the local frame.
    auto s = build_scene(qm_test::render_context(), *a, c.frame, 0);
    ASSERT_TRUE(s.ok()) << s.error().message;
    EXPECT_EQ(root_ids(*s), c.ids) << "frame " << c.frame;
  }
}

TEST(BuildScene, SceneAndLocalFrame) {
  // Scenes of 10, 0 and 5 frames start at 0, 10 and 10; each is marked by
  // its width, and its root's x is the local frame.
  auto scene = [](int width, int frames) {
    // X runs from 0 at frame 0 to 4294967295 at frame 4294967295, so at every frame x equals the
    // local frame.
    return R"({"scene": {"frames": )" + std::to_string(frames) + R"(, "fill_color": "", "width": )" +
           std::to_string(width) + R"(, "height": 1, "children": [1]}, "nodes": [)" +
           rect(1, R"("x": {"values": [[0, 0, "S"], [4294967295, 4294967295, "L"]]})") + "]}";
  };
  auto a = animation("[" + scene(1, 10) + ", " + scene(2, 0) + ", " + scene(3, 5) + "]");
  ASSERT_TRUE(a);
  struct Case {
    std::uint32_t frame;
    std::optional<std::size_t> index;
    double width, local;
  };
  // With no index, frame 10 skips the 0-frame scene and lands in scene 3 at local frame 0. Frame
  // 100 lies past every scene's end, so it stays in the last scene at local frame 90. With an
  // index, the frame is taken as local without any limit, and index 5, past the three scenes,
  // yields the last scene.
  const Case cases[] = {
      {0, std::nullopt, 1, 0},
      {9, std::nullopt, 1, 9},
      {10, std::nullopt, 3, 0},
      {14, std::nullopt, 3, 4},
      {100, std::nullopt, 3, 90},
      {50, 0, 1, 50},
      {7, 1, 2, 7},
      {100, 5, 3, 100},
  };
  for (const Case& c : cases) {
    // A nullopt index chooses the scene by global frame. A given index chooses the scene directly
    // and uses c.frame as the local frame.
    auto s = build_scene(qm_test::render_context(), *a, c.frame, c.index);
    ASSERT_TRUE(s.ok()) << s.error().message;
    EXPECT_EQ(s->width, c.width) << c.frame;
    ASSERT_EQ(s->children.size(), 1u);
    EXPECT_EQ(std::get<rc::node::Rect>(s->children[0].kind).x, c.local) << c.frame;
  }
}

TEST(BuildScene, NoVisibleRootStillEvaluatesTheScene) {
  // The root ends at 2, so at frame 5 it is hidden. The scene width is keyed from 10 at frame 0 to
  // 20 at frame 10.
  auto b = build(
      one_scene(rect(1, R"("end": 2)"), "[1]", R"("width": {"values": [[0, 10, "S"], [10, 20, "L"]]})"), 5);
  ASSERT_TRUE(b.scene.ok()) << b.scene.error().message;
  EXPECT_TRUE(b.scene->children.empty());
  // The scene's own attributes are still evaluated: the width lies halfway between 10 and 20,
  // giving 15.
  EXPECT_EQ(b.scene->width, 15);
  EXPECT_EQ(b.scene->height, 50);
  EXPECT_EQ(b.scene->fill_color, (common::Color{1, 0, 0, 1}));
}

// The reader refuses children lists that name missing nodes, so these
// scenes are built by hand.
Animation hand_built(std::vector<NodeId> roots, std::vector<Node> nodes) {
  // A single 10-frame scene whose nodes are taken exactly as given, including children that point
  // at ids which do not exist.
  AnimationScene scene;
  scene.def.frames = 10;
  scene.def.children = std::move(roots);
  for (Node& n : nodes) {
    scene.nodes.add() = std::move(n);
    scene.nodes.index_last();
  }
  Animation a;
  a.scenes.push_back(std::move(scene));
  // There is one start per scene; the only scene starts at global frame 0.
  a.scene_starts = {0};
  return a;
}

// Start defaults to 0, and no end is set, so the node is shown from frame 0 onward unless a later
// start is passed.
Node hand_node(NodeId id, NodeKind kind, FrameId start = 0) {
  Node n;
  n.id = id;
  n.start = start;
  n.kind = std::move(kind);
  return n;
}

// Group 2 lists rect 3 and the missing 9; image 4 lists only the missing 9. Rects 1 and 3 are
// hidden before frame 5.
TEST(BuildScene, MissingNodesFailAtEveryFrame) {
  // Roots 1 and 3 start at frame 5; group 2 and image 4 name a missing 9.
  auto scene_with_roots = [](std::vector<NodeId> roots) {
    kind::Group g;
    g.children = {3, 9};
    kind::Image img;
    img.children = {9};
    std::vector<Node> nodes;
    nodes.push_back(hand_node(1, kind::Rect{}, 5));
    nodes.push_back(hand_node(2, std::move(g)));
    nodes.push_back(hand_node(3, kind::Rect{}, 5));
    nodes.push_back(hand_node(4, std::move(img)));
    return hand_built(std::move(roots), std::move(nodes));
  };
  struct Case {
    std::vector<NodeId> roots;
    std::string message;
  };
  const Case cases[] = {
      {{1, 7}, "node NodeId(7) not found"},
      {{2}, "node NodeId(9) not found"},
      {{4}, "node NodeId(9) not found"},
  };
  for (const Case& c : cases) {
    Animation a = scene_with_roots(c.roots);
    // At frame 0, roots 1 and 3 are hidden, and at frame 9 they are shown. Each case fails with
    // the same message at both frames.
    for (std::uint32_t f : {0u, 9u}) {
      auto s = build_scene(qm_test::render_context(), a, f, 0);
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().message, c.message) << f;
    }
  }
}

TEST(BuildScene, ErrorsInEvaluationOrder) {
  // Two kinds of failure tell which came first: a keyframe table without
  // values, and a call that names a missing node.
  const std::string no_value = R"({"values": []})";
  const std::string call = R"({"fn": "default_width", "node": 99})";
  const std::string no_value_at_0 = "animated value has no keyframe with a value at or before frame 0";
  // The expected message for a call naming missing node 99 is taken from an actual build, not
  // written as a literal.
  const std::string call_error = [&] {
    auto b = build(one_scene(rect(1, R"("x": )" + call), "[1]"), 0);
    return message(b);
  }();
  // If this call succeeded, the cases expecting call_error would be expecting "ok", and the
  // ordering checks would prove nothing.
  ASSERT_NE(call_error, "ok");
  struct Case {
    std::string nodes, roots, scene;
    std::string message;
  };
  // Each case pairs two failures; whichever message comes out shows which was evaluated first. For
  // example, in the first case the background fails before the root's x.
  const Case cases[] = {
      // Background, roots, width, height.
      {rect(1, R"("x": )" + call), "[1]", R"("fill_color": )" + no_value, no_value_at_0},
      {rect(1, R"("x": )" + no_value), "[1]", R"("width": )" + call, no_value_at_0},
      {rect(1), "[1]", R"("width": )" + call + R"(, "height": )" + no_value, call_error},
      {rect(1), "[1]", R"("height": )" + no_value, no_value_at_0},
      {rect(1, R"("x": )" + call) + ", " + rect(2, R"("x": )" + no_value), "[2, 1]", "", no_value_at_0},
      // A hidden root is not evaluated.
      {rect(1, R"("start": 1, "x": )" + call), "[1]", "", "ok"},
      // Within nodes: position, size, style, z_level for shapes ...
      {rect(1, R"("y": )" + call + R"(, "width": )" + no_value), "[1]", "", call_error},
      {rect(1, R"("height": )" + no_value + R"(, "fill_color": )" + no_value), "[1]", "", no_value_at_0},
      {rect(1, R"("alpha": )" + call + R"(, "z_level": )" + no_value), "[1]", "", call_error},
      {rect(1, R"("stroke_color": )" + no_value + R"(, "stroke_width": )" + call), "[1]", "", no_value_at_0},
      // ... the group's own attributes before its children ...
      {group(1, R"("clip_h": )" + call + R"(, "children": [2])") + ", " + rect(2, R"("x": )" + no_value),
       "[1]", "", call_error},
      {group(1, R"("z_level": )" + no_value + R"(, "scale_x": )" + call), "[1]", "", call_error},
      // ... style before z_level and crop for paths, crop before commands ...
      {node_json("path", 1, R"("alpha": )" + call + R"(, "z_level": )" + no_value), "[1]", "", call_error},
      {node_json("path", 1, R"("crop_end": )" + call + R"(, "children": [2])") + ", " +
           node_json("move", 2, R"("x": )" + no_value),
       "[1]", "", call_error},
      // ... position, style, z_level and children for text ...
      {node_json("text", 1, R"("italic": )" + no_value + R"(, "z_level": )" + call), "[1]", "",
       no_value_at_0},
      {node_json("text", 1, R"("z_level": )" + call + R"(, "children": [2])") + ", " +
           node_json("t_span", 2, R"("font_size": )" + no_value),
       "[1]", "", call_error},
      // ... and for images, alpha after z_level, layers last.
      {node_json("image", 1, R"("alpha": )" + call + R"(, "z_level": )" + no_value), "[1]", "",
       no_value_at_0},
      {node_json("image", 1, R"("keep_aspect": )" + no_value + R"(, "children": [2])") + ", " +
           node_json("layer", 2, R"("x": )" + call),
       "[1]", "", no_value_at_0},
  };
  // Every case is built at frame 0; the scene text supplies any extra scene fields, with
  // one_scene's defaults for the rest.
  for (const Case& c : cases) {
    EXPECT_EQ(message(build(one_scene(c.nodes, c.roots, c.scene), 0)), c.message)
        << c.nodes << " " << c.scene;
  }
}

TEST(BuildScene, SpansNestFrameNodesAndWalks) {
  const std::string text = one_scene(
      group(1, R"("children": [2])") + ", " + rect(2, R"("x": {"values": [[0, 0, "S"], [10, 10, "L"]]})"),
      "[1]");
  auto a = animation(text);
  ASSERT_TRUE(a);
  {
    // The default filter writes nothing of the evaluator's.
    LogCapture log("debug");
    ASSERT_TRUE(build_scene(qm_test::render_context(), *a, 13, 0).ok());
    EXPECT_EQ(log.take(), std::vector<std::string>{});
  }
  // An engine=trace filter lets the evaluator's trace lines through.
  LogCapture log("engine=trace");
  ASSERT_TRUE(build_scene(qm_test::render_context(), *a, 13, 0).ok());
  // The single line carries the nested spans frame, group 1, rect 2 and the animated value, and
  // reports holding at 13 from left_f=10.
  EXPECT_EQ(log.take(),
            std::vector<std::string>{
                "TRACE frame{frame=13}:node.eval{node_id=1}:node.eval{node_id=2}:av.eval: engine::avalue: "
                "holding (no right keyframe) frame=13 left_f=10"});
}

}  // namespace
}  // namespace engine::test
