// Node evaluation per kind: fields, children by visibility, text children,
// path commands and image layers, and the messages for wrong child kinds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/eval_context.hpp"
#include "eval_test_util.hpp"
#include "support/eval_thread.hpp"
#include "support/render_context.hpp"

namespace engine::test {
namespace {

namespace rc = renderer_core;

// The only root of a one-node-tree scene at `frame`.
const rc::RenderNode& only_root(const Built& b) {
  // A function that returns a reference cannot use gtest's ASSERT_* macros, so failures are
  // recorded with EXPECT_* and this static default node is returned instead of a reference into a
  // missing scene or an empty child list.
  static const rc::RenderNode kNone;
  EXPECT_TRUE(b.scene.ok()) << b.scene.error().message;
  if (!b.scene.ok()) return kNone;
  // Callers rely on exactly one root: with more, only the first is returned, and with none they
  // get kNone.
  EXPECT_EQ(b.scene->children.size(), 1u);
  return b.scene->children.empty() ? kNone : b.scene->children[0];
}

// Ids are kept in child order, so a comparison checks both which children were produced and their
// order.
std::vector<std::uint64_t> ids_of(const std::vector<rc::RenderNode>& nodes) {
  std::vector<std::uint64_t> ids;
  for (const auto& n : nodes) ids.push_back(n.id);
  return ids;
}

// Group 1 lists rects 2 and 3; rect 2 has start 5 and end 8, and rect 3 has neither, so only rect
// 2's visibility changes across frames 4 to 8.
TEST(EvalNode, GroupFieldsAndChildrenShownFromStartUntilBeforeEnd) {
  const std::string text = one_scene(
      group(1, R"("x": 1, "y": 2, "width": 3, "height": 4, "alpha": 0.5, "rotation": 30, "pivot_x": 0.25,
                  "pivot_y": 0.75, "scale_x": 2, "scale_y": 3, "z_level": 7, "clip_x": 0.1, "clip_y": 0.2,
                  "clip_w": 0.3, "clip_h": 0.4, "children": [2, 3])") +
          ", " + rect(2, R"("start": 5, "end": 8)") + ", " + rect(3),
      "[1]");
  auto a = animation(text);
  for (FrameId f : {4u, 5u, 6u, 7u, 8u}) {
    // Passing scene index 0 makes `f` the local frame of that scene instead of choosing a scene by
    // global frame.
    auto s = build_scene(qm_test::render_context(), *a, f, 0);
    ASSERT_TRUE(s.ok()) << s.error().message;
    const auto& g = std::get<rc::node::Group>(s->children.at(0).kind);
    // The window is start-inclusive and end-exclusive: at frame 8, rect 2 is already gone, while
    // rect 3 is present at every frame.
    const bool shown = f >= 5 && f < 8;
    const std::vector<std::uint64_t> expected =
        shown ? std::vector<std::uint64_t>{2, 3} : std::vector<std::uint64_t>{3};
    EXPECT_EQ(ids_of(g.children), expected) << f;
    // The group's own fields are constants, so they are checked once, at frame 4, where child 2 is
    // hidden; this shows that the fields do not depend on how many children are shown.
    if (f != 4) continue;
    EXPECT_EQ((std::vector<double>{g.x, g.y, g.width, g.height, g.alpha, g.rotation, g.pivot_x, g.pivot_y,
                                   g.scale_x, g.scale_y, g.clip_x, g.clip_y, g.clip_w, g.clip_h}),
              (std::vector<double>{1, 2, 3, 4, 0.5, 30, 0.25, 0.75, 2, 3, 0.1, 0.2, 0.3, 0.4}));
    // A plain number for z_level gives Set(7); the {"expr": ...} form used in later tests gives
    // Inherited instead.
    EXPECT_EQ(g.z_level, rc::Inheritable<double>::Set(7));
  }
}

TEST(EvalNode, AGroupWithEveryChildHiddenIsStillEvaluated) {
  // Rect 2 ends at 3, so at frame 3 it is hidden (end-exclusive), leaving the group with no
  // children.
  auto b = build(
      one_scene(group(1, R"("alpha": 0.5, "children": [2])") + ", " + rect(2, R"("end": 3)"), "[1]"), 3);
  const auto& g = std::get<rc::node::Group>(only_root(b).kind);
  EXPECT_TRUE(g.children.empty());
  // The group is still built with its own attributes, not dropped for lacking visible children.
  EXPECT_EQ(g.alpha, 0.5);
}

TEST(EvalNode, EllipseAndPathWithItsCommands) {
  const std::string text = one_scene(
      node_json("ellipse", 1,
                R"("x": 1, "y": 2, "width": 3, "height": 4, "fill_color": "white", "alpha": 0.5)") +
          ", " +
          node_json("path", 2,
                    R"("stroke_width": 2, "z_level": {"expr": 3}, "crop_start": 0.25, "crop_end": 0.75,
                                  "children": [3, 4, 5, 6])") +
          ", " + node_json("move", 3, R"("x": 1, "y": 2, "end": 1)") + ", " +
          node_json("line", 4, R"("x": 3, "y": 4)") + ", " +
          node_json("cubic", 5, R"("x": 5, "y": 6, "c1_x": 7, "c1_y": 8, "c2_x": 9, "c2_y": 10)") + ", " +
          node_json("close", 6) + ", " + node_json("path", 7),
      "[1, 2, 7]");
  // The build is at frame 4, after move 3's end of 1, so any visibility test on commands would
  // have removed it.
  auto b = build(text, 4);
  ASSERT_TRUE(b.scene.ok()) << b.scene.error().message;
  const auto& e = std::get<rc::node::Ellipse>(b.scene->children.at(0).kind);
  EXPECT_EQ((std::vector<double>{e.x, e.y, e.width, e.height, e.style.alpha}),
            (std::vector<double>{1, 2, 3, 4, 0.5}));
  // The colour name "white" comes out as all four components at 1.
  EXPECT_EQ(e.style.fill_color, (Color{1, 1, 1, 1}));
  const auto& p = std::get<rc::node::Path>(b.scene->children.at(1).kind);
  EXPECT_EQ(p.style.stroke_width, 2);
  // Because z_level is written as {"expr": 3}, it is Inherited(3) rather than Set(3).
  EXPECT_EQ(p.z_level, rc::Inheritable<double>::Inherited(3));
  EXPECT_EQ(p.crop_start, 0.25);
  EXPECT_EQ(p.crop_end, 0.75);
  // Commands have no visibility test: the move ended at frame 1 is there.
  ASSERT_EQ(p.children.size(), 4u);
  // Commands appear in the order the path lists them, and each keeps its node id next to its
  // coordinates.
  const auto& move = std::get<rc::path_cmd::Move>(p.children[0]);
  EXPECT_EQ((std::vector<double>{double(move.id), move.x, move.y}), (std::vector<double>{3, 1, 2}));
  const auto& line = std::get<rc::path_cmd::Line>(p.children[1]);
  EXPECT_EQ((std::vector<double>{double(line.id), line.x, line.y}), (std::vector<double>{4, 3, 4}));
  const auto& cubic = std::get<rc::path_cmd::Cubic>(p.children[2]);
  EXPECT_EQ((std::vector<double>{double(cubic.id), cubic.x, cubic.y, cubic.c1_x, cubic.c1_y, cubic.c2_x,
                                 cubic.c2_y}),
            (std::vector<double>{5, 5, 6, 7, 8, 9, 10}));
  // A close command carries only its id.
  EXPECT_EQ(std::get<rc::path_cmd::Close>(p.children[3]).id, 6u);
  // Path 7 lists no children, which yields an empty command list rather than an error.
  EXPECT_TRUE(std::get<rc::node::Path>(b.scene->children.at(2).kind).children.empty());
}

TEST(EvalNode, TextWithStyleAndNestedChildren) {
  const std::string text = one_scene(
      node_json("text", 1, R"("x": 5, "y": 6, "z_level": 2, "font": "Serif", "font_size": {"expr": 20},
                              "italic": true, "sh_theme": "dark", "children": [2, 4])") +
          ", " +
          node_json("t_group", 2, R"("font": {"expr": "Serif"}, "font_weight": 700, "children": [3])") +
          ", " + node_json("t_span", 3, R"("text": "inner", "end": 2)") + ", " +
          node_json("t_span", 4, R"("text": "outer", "font": "Mono", "start": 9)"),
      "[1]");
  // At frame 5, span 3 (end 2) and span 4 (start 9) are both outside their windows, yet both
  // appear below.
  auto b = build(text, 5);
  const auto& t = std::get<rc::node::Text>(only_root(b).kind);
  EXPECT_EQ(t.x, 5);
  EXPECT_EQ(t.y, 6);
  EXPECT_EQ(t.z_level, rc::Inheritable<double>::Set(2));
  // A plain string font gives Set, while the {"expr": ...} form on font_size and on the text
  // group's font gives Inherited.
  EXPECT_EQ(t.style.font_family, rc::Inheritable<SharedStr>::Set(SharedStr("Serif")));
  EXPECT_EQ(t.style.font_size, rc::Inheritable<double>::Inherited(20));
  EXPECT_EQ(t.style.italic, rc::Inheritable<bool>::Set(true));
  // The document gives no fill_color for this text, yet the style holds a Set colour, so
  // evaluation supplies one.
  EXPECT_EQ(t.style.fill_color, rc::Inheritable<Color>::Set(Color{0, 0, 1, 1}));
  // Only sh_theme is present in the document; the absent sh_language stays empty rather than
  // taking a default.
  EXPECT_FALSE(t.sh_language.has_value());
  ASSERT_TRUE(t.sh_theme.has_value());
  EXPECT_EQ(*t.sh_theme, "dark");
  // Text children have no visibility test.
  ASSERT_EQ(t.children.size(), 2u);
  // The text group keeps its own children nested in it instead of being flattened into the text's
  // list.
  const auto& g = std::get<rc::RenderTextGroup>(t.children[0]);
  EXPECT_EQ(g.id, 2u);
  EXPECT_EQ(g.style.font_family, rc::Inheritable<SharedStr>::Inherited(SharedStr("Serif")));
  EXPECT_EQ(g.style.font_weight, rc::Inheritable<double>::Set(700));
  ASSERT_EQ(g.children.size(), 1u);
  const auto& inner = std::get<rc::RenderTextSpan>(g.children[0]);
  EXPECT_EQ(inner.id, 3u);
  EXPECT_EQ(inner.text, "inner");
  const auto& outer = std::get<rc::RenderTextSpan>(t.children[1]);
  EXPECT_EQ(outer.text, "outer");
  EXPECT_EQ(outer.style.font_family, rc::Inheritable<SharedStr>::Set(SharedStr("Mono")));
}

TEST(EvalNode, ImageLayersVisibleAndHidden) {
  const std::string text = one_scene(
      node_json("image", 1, R"("x": 1, "y": 2, "width": 30, "height": 40, "alpha": 0.5, "z_level": 3,
                               "path": "no such image.svg", "keep_aspect": false, "children": [2, 3, 4, 5])") +
          ", " + node_json("layer", 2, R"("layer_name": "Eyes", "x": 1, "y": 2, "width": 3, "height": 4,
                                          "alpha": 0.5, "z_level": {"expr": 6}, "children": [6])") +
          ", " + node_json("layer", 3, R"("layer_name": "Mouth", "end": 4)") + ", " +
          node_json("layer", 4, R"("layer_name": "")") + ", " + rect(5, R"("end": 4)") + ", " + rect(6),
      "[1]");
  // At frame 4, layer 3 (end 4) and rect 5 (end 4) are hidden, while layers 2 and 4 have no end
  // and are shown.
  auto b = build(text, 4);
  const auto& img = std::get<rc::node::Image>(only_root(b).kind);
  EXPECT_EQ((std::vector<double>{img.x, img.y, img.width, img.height, img.alpha}),
            (std::vector<double>{1, 2, 30, 40, 0.5}));
  EXPECT_EQ(img.z_level, rc::Inheritable<double>::Set(3));
  EXPECT_EQ(img.path, "no such image.svg");
  EXPECT_FALSE(img.keep_aspect);
  // Only shown layers go into `layers`: Eyes and the layer with an empty name. An empty layer_name
  // is kept as it is.
  ASSERT_EQ(img.layers.size(), 2u);
  const rc::ImageLayer& eyes = img.layers[0];
  EXPECT_EQ(eyes.id, 2u);
  EXPECT_EQ(eyes.layer_name, "Eyes");
  EXPECT_EQ((std::vector<double>{eyes.x, eyes.y, eyes.width, eyes.height, eyes.alpha}),
            (std::vector<double>{1, 2, 3, 4, 0.5}));
  // A layer's z_level follows the same rule as nodes: the expr form gives Inherited.
  EXPECT_EQ(eyes.z_level, rc::Inheritable<double>::Inherited(6));
  EXPECT_EQ(img.layers[1].id, 4u);
  EXPECT_EQ(img.layers[1].layer_name, "");
  // The ended rectangle is no layer and is passed over.
  EXPECT_EQ(img.hidden_layers, std::vector<SharedStr>{SharedStr("Mouth")});
  // A file that cannot be read has no layers and is no error.
  ASSERT_TRUE(img.all_svg_layers);
  EXPECT_TRUE(img.all_svg_layers->empty());

  // Shown, the rectangle is refused.
  EXPECT_EQ(message(build(text, 3)), "expected layer node, got NodeId(5)");
}

// Each case puts a child of the wrong kind under a text, a nested text group, a path or an image.
// The message names the kinds allowed there and the id of the offending child.
TEST(EvalNode, WrongChildKindsNameTheChild) {
  struct Case {
    std::string nodes;
    std::string message;
  };
  const Case cases[] = {
      {node_json("text", 1, R"("children": [2])") + ", " + rect(2),
       "expected t_group or t_span node, got NodeId(2)"},
      {node_json("text", 1, R"("children": [2])") + ", " + node_json("t_group", 2, R"("children": [3])") +
           ", " + node_json("move", 3),
       "expected t_group or t_span node, got NodeId(3)"},
      {node_json("path", 1, R"("children": [2, 3])") + ", " + node_json("move", 2) + ", " +
           node_json("t_span", 3),
       "expected path command node, got NodeId(3)"},
      {node_json("image", 1, R"("children": [2])") + ", " + node_json("t_span", 2),
       "expected layer node, got NodeId(2)"},
  };
  // Each case is built at frame 0, where nothing has a start, so every child is shown; the node
  // text labels any failing case.
  for (const Case& c : cases) EXPECT_EQ(message(build(one_scene(c.nodes, "[1]"), 0)), c.message) << c.nodes;
}

// Each inner kind (text parts, path commands, layers) is placed where scene nodes belong: once
// directly as a root and once under a group.
TEST(EvalNode, InnerKindsInTheTreeFailOnlyWhereShown) {
  const char* kKinds[] = {"t_group", "t_span", "move", "line", "cubic", "close", "layer"};
  for (const char* k : kKinds) {
    for (bool under_group : {false, true}) {
      // Start 3 means the node is hidden at frame 2 and shown at frame 3.
      const std::string inner = node_json(k, 2, R"("start": 3)");
      const std::string text = under_group ? one_scene(group(1, R"("children": [2])") + ", " + inner, "[1]")
                                           : one_scene(inner, "[2]");
      // While hidden, the misplaced node is never evaluated, so the build succeeds.
      EXPECT_EQ(message(build(text, 2)), "ok") << k;
      EXPECT_EQ(message(build(text, 3)),
                "path command / text-internal nodes cannot appear as scene tree nodes")
          << k;
    }
  }
}

TEST(EvalNode, NodeTreesDeeperThanTheLimitAreRefused) {
  // Group i lists only group i + 1, and the last group has no children, so `depth` groups make
  // `depth` nesting levels.
  auto chain = [](unsigned depth) {
    std::string nodes;
    for (unsigned i = 1; i <= depth; ++i) {
      if (i > 1) nodes += ", ";
      nodes += group(i, i < depth ? R"("children": [)" + std::to_string(i + 1) + "]" : std::string());
    }
    return one_scene(nodes, "[1]");
  };
  // Text groups count as levels too (spans do not): a text node, then text
  // groups down to `depth` levels in all, then a span.
  auto text_chain = [](unsigned depth) {
    std::string text = node_json("text", 1, R"("children": [2])");
    for (unsigned i = 2; i <= depth; ++i) {
      text += ", " + node_json("t_group", i, R"("children": [)" + std::to_string(i + 1) + "]");
    }
    text += ", " + node_json("t_span", depth + 1, R"("text": "x")");
    return one_scene(text, "[1]");
  };
  // This pins the limit, so the literal 4096 and 4097 in the expected messages stay in step with
  // it.
  static_assert(EvalContext::kMaxNesting == 4096);
  qm_test::on_eval_stack([&] {
    // Exactly kMaxNesting levels pass, and one more fails, so the limit is inclusive.
    EXPECT_EQ(message(build(chain(EvalContext::kMaxNesting), 0)), "ok");
    EXPECT_EQ(message(build(chain(EvalContext::kMaxNesting + 1), 0)),
              "node NodeId(4097) is nested more than 4096 levels deep");
    EXPECT_EQ(message(build(text_chain(EvalContext::kMaxNesting), 0)), "ok");
    EXPECT_EQ(message(build(text_chain(EvalContext::kMaxNesting + 1), 0)),
              "node NodeId(4097) is nested more than 4096 levels deep");
  });
}

// A group that lists the next group twice doubles the scene at every level:
// a few kilobytes of document would ask for 2^levels nodes; so does an
// attribute that asks twice about a node whose attribute asks twice in
// turn. Past the node budget the frame fails, naming the limit and what it
// counted, long before memory runs out.
TEST(EvalNode, ScenesThatMultiplyPastTheNodeBudgetFail) {
  enum class Doubling { Groups, TextGroups, Questions };
  auto doubling = [](unsigned levels, Doubling how) {
    // Every rect's width adds default_x of the next rect twice, so each level doubles the
    // questions asked about the one below.
    if (how == Doubling::Questions) {
      // Rectangle i is as wide as twice the centred place of rectangle i + 1.
      std::string nodes;
      for (unsigned i = 1; i <= levels; ++i) {
        const std::string next = std::to_string(i + 1);
        const std::string width = R"({"fn": "+", "a": {"fn": "default_x", "node": )" + next +
                                  R"(}, "b": {"fn": "default_x", "node": )" + next + "}}";
        nodes += (i > 1 ? ", " : "") + rect(i, R"("width": )" + width);
      }
      // The final rect has no width expression, which ends the chain.
      return one_scene(nodes + ", " + rect(levels + 1), "[1]");
    }
    const bool text = how == Doubling::TextGroups;
    // Every level lists its next node twice, so `levels` levels with a leaf below expand to
    // 2^levels leaves while the document keeps only levels + 1 nodes.
    std::string nodes =
        text ? node_json("text", 1, R"("children": [2, 2])") : group(1, R"("children": [2, 2])");
    for (unsigned i = 2; i <= levels; ++i) {
      const std::string kids =
          R"("children": [)" + std::to_string(i + 1) + ", " + std::to_string(i + 1) + "]";
      nodes += ", " + (text ? node_json("t_group", i, kids) : group(i, kids));
    }
    nodes += ", " + (text ? node_json("t_span", levels + 1, R"("text": "x")") : rect(levels + 1));
    return one_scene(nodes, "[1]");
  };
  // This pins the budget, so the 2000000 in the expected messages stays in step with it.
  static_assert(EvalContext::kMaxNodeVisits == 2'000'000);
  // The message is this fixed prefix followed by a case-specific tally of what was counted when
  // the limit was passed.
  const std::string over = "the frame evaluates more than 2000000 nodes, the limit for one frame ";
  struct Case {
    Doubling how;
    const char* name;
    const char* counted;
  };
  // With 24 levels the scene has 25 nodes, matching "the scene has 25 nodes". In the groups case,
  // every visit is a scene node and the failure comes at visit 2000001. In the other two cases,
  // only node 1 is a scene node, and the count runs out in text groups or in questions instead.
  const Case cases[] = {
      {Doubling::Groups, "groups", "(counted so far: 2000001 scene nodes; the scene has 25 nodes)"},
      {Doubling::TextGroups, "text groups",
       "(counted so far: 1 scene node, 2000000 text groups; the scene has 25 nodes)"},
      {Doubling::Questions, "questions",
       "(counted so far: 1 scene node, 2000000 questions about nodes; the scene has 25 nodes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message(build(doubling(10, c.how), 0)), "ok");  // 2^11 nodes or questions
    // 24 levels would require about 2^25, or 33.5 million, visits, far beyond the 2,000,000
    // budget, so the frame fails.
    EXPECT_EQ(message(build(doubling(24, c.how), 0)), over + c.counted);
  }
}

}  // namespace
}  // namespace engine::test
