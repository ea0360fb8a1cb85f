// Reading whole documents: the two forms, the element and scene objects,
// every fault's message and place, and building the scenes.

#include <gtest/gtest.h>

#include <chrono>

#include "test_util.hpp"

namespace engine::test {
namespace {

const std::string S = R"({"frames": 10, "fill_color": "", "width": 100, "height": 50})";

// Replaces every "$S" with the scene text S, searching from the start again after each
// replacement; this ends because S itself holds no "$S".
std::string sub(std::string text) {
  for (std::size_t at; (at = text.find("$S")) != std::string::npos;) text.replace(at, 2, S);
  return text;
}

// One fault case: the text to read, with a caret at the place the fault is expected, and the bare
// message that place is added to.
struct Marked {
  std::string marked;   // '^' marks the place; "$S" stands for a valid scene object
  std::string message;  // without the place
};

// Each case is read as a whole document and must fail with its message at the caret's place; cases
// cover both forms, the scene object, the node list and the JSON reader itself.
TEST(Animation, FaultsAndTheirPlaces) {
  const Marked cases[] = {
      {"^", "EOF while parsing a value"},
      {"  \n ^", "EOF while parsing a value"},
      {R"({"scene": $S, "nodes": []} {^"scene": $S, "nodes": []})", "trailing characters"},
      {R"([{"scene": $S, "nodes": []}] x^)", "trailing characters"},
      {R"([{"scene": $S, "nodes": []}, 5^])", "invalid type: integer `5`, expected struct RawAnimationDef"},
      {R"(5^)", "invalid type: integer `5`, expected struct RawAnimationDef"},
      {R"({"scene": {"fill_color": "", "width": 1, "height": 1}^, "nodes": []})", "missing field `frames`"},
      {R"({"scene": {"frames": -1^, "fill_color": ""}, "nodes": []})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"scene": {"frames": 4294967296^}, "nodes": []})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"scene": {"frames": 2.5^}, "nodes": []})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"scene": "x"^, "nodes": []})", R"(invalid type: string "x", expected struct SceneDef)"},
      {R"({"scene": ^[1], "nodes": []})", "invalid type: sequence, expected struct SceneDef"},
      {R"({"scene": {"frames": 1, "frames"^: 2}, "nodes": []})", "duplicate field `frames`"},
      {R"({"scene": {"frames": 1, "fill_color": "nonsense"^, "width": 1, "height": 1}, "nodes": []})",
       "data did not match any variant of untagged enum Expr"},
      {R"({"scene": {"frames": 1, "width": 1, "height": 1, "fill_color": "nonsense" }^, "nodes": []})",
       "data did not match any variant of untagged enum Expr"},
      {R"({"scene": {"frames": 1, "fill_color": "", "height": 1}^, "nodes": []})", "missing field `width`"},
      {R"({"scene": {"frames": 1, "fill_color": "", "width": 1, "width": 2, "height": 1}^, "nodes": []})",
       "duplicate field `width`"},
      {R"({"scene": {"frames": 1, "fill_color": "", "width": "wide", "height": 1}^, "nodes": []})",
       "data did not match any variant of untagged enum Expr"},
      {R"({"scene": {"frames": 1, "fill_color": "", "width": 1, "height": 1, "name": 5^}, "nodes": []})",
       "invalid type: integer `5`, expected a string"},
      {R"({"scene": {"frames": 1, "fill_color": "", "width": 1, "height": 1, "children": [1, -1^]}, "nodes": []})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"scene": {"frames": 1, "fill_color": "", "width": 1, "height": 1, "cues": null^}, "nodes": []})",
       "invalid type: null, expected a sequence"},
      {R"([[$S]^])", "invalid length 1, expected struct RawAnimationDef with 3 elements"},
      {R"([[]^])", "invalid length 0, expected struct RawAnimationDef with 3 elements"},
      {R"([[$S, [], null, 7^]])", "trailing characters"},
      {R"({"scene": $S, "nodes": [5^]})", "invalid type: integer `5`, expected struct Node"},
      {R"({"scene": $S, "nodes": [^[]]})", "invalid type: sequence, expected struct Node"},
      {R"({"scene": $S, "nodes": ^{}})", "invalid type: map, expected a sequence"},
      {R"({"scene": $S, "nodes": [{"kind": "close"}^]})", "missing field `id`"},
      {R"({"scene": $S, "nodes": [{"id": 1, "id"^: 2}]})", "duplicate field `id`"},
      {R"({"scene": $S, "nodes": [{"id": 1, "start": null^, "kind": "close"}]})",
       "invalid type: null, expected u32"},
      {R"({"scene": $S, "nodes": [{"id": 1, "kind": "rect"}^, {"id": 2}]})", "missing field `z_level`"},
      {R"({"scene": $S, "nodes": [{"id": 1, "kind": "close"} {^"id": 2}]})", "expected `,` or `]`"},
      {R"({"scene": $S, "nodes": [], "scene"^: $S})", "duplicate field `scene`"},
      {R"({"scene": $S, "nodes": [], "info": 1, "info"^: 2})", "duplicate field `info`"},
      {R"({"nodes": []}^)", "missing field `scene`"},
      {R"({"scene": $S}^)", "missing field `nodes`"},
      {"{\"scene\": $S,\n \"nodes\": [\n  {\"id\": 1, \"kind\": \"close\"},\n  {\"id\": x^}]}",
       "expected value"},
      {R"({"scene": $S, "nodes": [{"id": 1, "kind": "close", "x": "\q^"}]})", "invalid escape"},
  };
  // The same marked text feeds both sides: the parser sees it through unmark, and at_mark uses it
  // to place the expected message.
  for (const Marked& c : cases) {
    std::string marked = sub(c.marked);
    EXPECT_EQ(parse_message(unmark(marked).text), at_mark(c.message, marked)) << marked;
  }
  EXPECT_EQ(parse_message(""), "EOF while parsing a value at line 1 column 0");
  // Leading spaces are skipped, the array form reads cleanly with zero elements, and only then
  // does the scene count check refuse it.
  EXPECT_EQ(parse_message("  []"), "animation must contain at least one scene");
  // A no-break space chooses the array form, which the JSON reader then refuses.
  EXPECT_EQ(parse_message("\xc2\xa0[]"), "expected value at line 1 column 1");
}

// The element object counts as one level, so 1 + 126 arrays = 127 levels is accepted and 1 + 127 =
// 128 is refused.
TEST(Animation, NestingLimit) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  // The element object is the first level.
  EXPECT_EQ(parse_message(sub(R"({"scene": $S, "nodes": [], "info": )" + nested(126) + "}")), "ok");
  std::string deep = sub(R"({"scene": $S, "nodes": [], "info": )" + nested(127) + "}");
  std::string marked = deep;
  // S holds no '[', so the first run of 127 brackets is the info value; adding 127 puts the caret
  // just after its last '['.
  marked.insert(marked.find(std::string(127, '[')) + 127, "^");
  EXPECT_EQ(parse_message(deep), at_mark("recursion limit exceeded", marked));
  // Keys the element does not read are skipped, and the limit holds there too.
  EXPECT_EQ(parse_message(sub(R"({"deep": )" + nested(126) + R"(, "scene": $S, "nodes": []})")), "ok");
  // Only the message is compared here, since the place inside the skipped value is not what this
  // case checks.
  EXPECT_EQ(
      without_position(parse_message(sub(R"({"deep": )" + nested(127) + R"(, "scene": $S, "nodes": []})"))),
      "recursion limit exceeded");
  // An unread key inside the scene object nested 1000 deep is refused in the same way.
  EXPECT_EQ(without_position(parse_message(
                sub(R"({"scene": {"deep": )" + nested(1000) +
                    R"(, "frames": 1, "fill_color": "", "width": 1, "height": 1}, "nodes": []})"))),
            "recursion limit exceeded");
}

// Three elements in turn: the object form with an extra "other" key, and two array forms of scene,
// nodes and info; scene names, extra keys, zero frames and repeated cues must all come through as
// expected below.
TEST(Animation, ElementsScenesAndStarts) {
  auto r = parse_animation(sub(R"([
    {"scene": {"frames": 10, "fill_color": "red", "width": 1, "height": 1, "name": null, "extra": {"x": [1]}}, "nodes": [], "other": 5},
    [{"frames": 0, "fill_color": "", "width": 1, "height": 1, "name": ""}, [], {"b": [1, 2], "a": null}],
    [{"frames": 5, "fill_color": "", "width": 1, "height": 1, "name": "Last", "cues": [30, 10, 30]}, [], null]
  ])"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  const Animation& a = **r;
  ASSERT_EQ(a.scenes.size(), 3u);
  // Starts are running sums of the frames before each scene: 0, then 0 + 10 = 10, then 10 + 0 =
  // 10, so a zero-frame scene shares its start with the next.
  EXPECT_EQ(a.scene_starts, (std::vector<std::uint32_t>{0, 10, 10}));
  // A null name gives the name "Scene", while an empty string is kept as it is.
  EXPECT_EQ(a.scenes[0].name, "Scene");
  EXPECT_EQ(a.scenes[1].name, "");
  EXPECT_EQ(a.scenes[2].name, "Last");
  // Info is null both when the element has none and when it is given as null.
  EXPECT_TRUE(a.scenes[0].info.is_null());
  EXPECT_TRUE(a.scenes[2].info.is_null());
  const auto& info = std::get<common::json::OwnedValue::Object>(a.scenes[1].info.v);
  ASSERT_EQ(info.size(), 2u);
  // Info keys keep their order in the text ("b" before "a"), not sorted order.
  EXPECT_EQ(info[0].first, "b");
  EXPECT_EQ(info[1].first, "a");
  // Cues keep their order and repeats as given.
  EXPECT_EQ(a.scenes[2].def.cues, (std::vector<std::uint32_t>{30, 10, 30}));
}

// 4294967295 + 1 no longer fits in 32 bits and is refused, while 4294967295 + 0 fits exactly.
TEST(Animation, FrameTotalsMustFitIn32Bits) {
  auto two = [](const char* f0, const char* f1) {
    return std::string(R"([{"scene": {"frames": )") + f0 +
           R"(, "fill_color": "", "width": 1, "height": 1}, "nodes": []},
                          {"scene": {"frames": )" +
           f1 + R"(, "fill_color": "", "width": 1, "height": 1}, "nodes": []}])";
  };
  EXPECT_EQ(parse_message(two("4294967295", "1")), "animation has more than 4294967295 frames");
  auto r = parse_animation(two("4294967295", "0"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)->frame_count(), 4294967295u);
  // The second scene has no frames, yet its start is the full total of 4294967295.
  EXPECT_EQ((*r)->scene_starts[1], 4294967295u);
}

// Looks up a node by id in the given scene (scene 0 by default) and reports the id if it is
// absent.
const Node& node(const Animation& a, NodeId id, std::size_t scene = 0) {
  const Node* n = a.scenes[scene].nodes.find(id);
  EXPECT_TRUE(n) << id;
  return *n;
}

// Every field a group node is read with, including a center layout; group() adds the id and the
// children list.
constexpr const char* kGroup =
    R"("kind": "group", "x": 0, "y": 0, "width": 1, "height": 1, "alpha": 1, "rotation": 0, "pivot_x": 0, "pivot_y": 0, "scale_x": 1, "scale_y": 1, "z_level": 0, "clip_x": 0, "clip_y": 0, "clip_w": 1, "clip_h": 1, "layout": {"kind": "center"})";
// Builds one group node object; children is spliced in as raw JSON, so callers pass text such as
// "[2, 3]".
std::string group(NodeId id, std::string_view children) {
  return "{\"id\": " + std::to_string(id) + ", " + kGroup + ", \"children\": " + std::string(children) + "}";
}

// Each case gives the node list and the scene's root list and expects "ok" or the first build
// fault; a cycle path runs from the root to the last node before the repeat, e.g. 1→3→4→5→3 gives
// [1, 3, 4, 5].
TEST(Animation, BuildingScenes) {
  struct Case {
    std::string nodes;
    std::string roots;
    std::string message;
  };
  const Case cases[] = {
      {group(1, "[2]") + ", " + group(2, "[]"), "[1, 2]", "ok"},
      {group(1, "[]"), "[5]", "scene 0: node NodeId(5) not found"},
      {group(1, "[]") + ", " + group(9, "[7]"), "[1]", "scene 0: node NodeId(7) not found"},
      {group(1, "[1]"), "[1]", "scene 0: cycle detected; path: [NodeId(1)]"},
      {group(1, "[4]") + ", " + group(4, "[1]"), "[1]",
       "scene 0: cycle detected; path: [NodeId(1), NodeId(4)]"},
      {group(1, "[2, 3]") + ", " + group(2, "[]") + ", " + group(3, "[4]") + ", " + group(4, "[5]") + ", " +
           group(5, "[3]"),
       "[1]", "scene 0: cycle detected; path: [NodeId(1), NodeId(3), NodeId(4), NodeId(5)]"},
      // A cycle is reported before a missing node found later by the parent links.
      {group(1, "[1]") + ", " + group(2, "[8]"), "[1]", "scene 0: cycle detected; path: [NodeId(1)]"},
      // Nodes no root reaches are not walked.
      {group(1, "[]") + ", " + group(2, "[3]") + ", " + group(3, "[2]"), "[1]", "ok"},
      // A node reached twice is no cycle.
      {group(1, "[2, 2]") + ", " + group(2, "[]"), "[1, 1, 2]", "ok"},
      // Children of kinds without a children list give no links.
      {R"({"id": 1, "kind": "close", "children": [99]})", "[]", "ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_message(doc(c.nodes, c.roots)), c.message) << c.nodes;
  }
}

// Six distinct ids remain (3, 4, 5, 1, 8, 9). Node 4 is listed first by the first node 3 and later
// by node 1, so its parent is 1; node 5 gets parent 3 from the second node 3.
TEST(Animation, ParentLinksAndRepeatedIds) {
  // The second node 3 replaces the first; both children lists give links, the
  // last pair wins, and an unreachable cycle still gets its links.
  auto r = parse_animation(doc(group(3, "[4]") + ", " + group(4, "[]") + ", " + group(5, "[]") + ", " +
                                   group(3, "[5]") + ", " + group(1, "[3, 4]") + ", " + group(8, "[9]") +
                                   ", " + group(9, "[8]"),
                               "[1]"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  const Animation& a = **r;
  EXPECT_EQ(a.scenes[0].nodes.size(), 6u);
  EXPECT_EQ(node(a, 3).kind.get_if<kind::Group>()->children, (std::vector<NodeId>{5}));
  EXPECT_EQ(node(a, 4).parent, std::optional<NodeId>(1));
  EXPECT_EQ(node(a, 5).parent, std::optional<NodeId>(3));
  EXPECT_EQ(node(a, 3).parent, std::optional<NodeId>(1));
  EXPECT_FALSE(node(a, 1).parent);
  EXPECT_EQ(node(a, 8).parent, std::optional<NodeId>(9));
  EXPECT_EQ(node(a, 9).parent, std::optional<NodeId>(8));
}

// Scenes 1 and 2 both hold a cycle through node 1, which the scene's children list names as its
// root, but only scene 1 is reported.
TEST(Animation, OnlyTheFirstFailingSceneIsReported) {
  std::string ok = R"({"scene": $S, "nodes": []})";
  std::string cyc =
      R"({"scene": {"frames": 1, "fill_color": "", "width": 1, "height": 1, "children": [1]}, "nodes": [)" +
      group(1, "[1]") + "]}";
  EXPECT_EQ(parse_message(sub("[" + ok + ", " + cyc + ", " + cyc + "]")),
            "scene 1: cycle detected; path: [NodeId(1)]");
  // Reading faults anywhere in the text come first.
  EXPECT_EQ(without_position(parse_message(sub("[" + cyc + ", " + ok + "] x"))), "trailing characters");
  // A type fault in scene 1 is likewise reported before the cycle in scene 0.
  EXPECT_EQ(without_position(parse_message(sub("[" + cyc + ", {\"scene\": 1}]"))),
            "invalid type: integer `1`, expected struct SceneDef");
}

TEST(Animation, DeepAndWideNodeTreesAreWalkedWithoutRecursion) {
  // A chain of 50000 paths (deeper than a call stack would allow a walk
  // that recurses) and a ladder in which every node lists the next one twice
  // (2^60 routes).
  constexpr int kChain = 50000;
  // Builds kChain path nodes where node i lists i + 1 as its child; last_children fills the last
  // node's list, so "" ends the chain and "1" closes it back into a loop.
  auto chain = [&](const std::string& last_children) {
    std::string nodes;
    // Each node record is roughly 160 characters, so one reservation covers the whole text.
    nodes.reserve(kChain * 160);
    for (int i = 1; i <= kChain; ++i) {
      if (i > 1) nodes += ',';
      nodes += R"({"id":)";
      nodes += std::to_string(i);
      nodes +=
          R"(,"kind":"path","z_level":0,"crop_start":0,"crop_end":1,"fill_color":"","stroke_color":"","stroke_width":0,"alpha":1,"children":[)";
      nodes += i < kChain ? std::to_string(i + 1) : last_children;
      nodes += "]}";
    }
    return nodes;
  };
  auto r = parse_animation(doc(chain(""), "[1]"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  // The deepest node's parent is the one just before it: 49999 for node 50000.
  EXPECT_EQ(node(**r, kChain).parent, std::optional<NodeId>(kChain - 1));

  // The loop's path names all 50000 nodes, so only its first 48 characters and its end are
  // compared.
  std::string m = parse_message(doc(chain("1"), "[1]"));
  EXPECT_EQ(m.substr(0, 48), "scene 0: cycle detected; path: [NodeId(1), NodeI");
  EXPECT_TRUE(m.ends_with(", NodeId(49999), NodeId(50000)]"));

  // Sixty groups where each lists the next twice; the walk must still finish, so a node reached
  // again along another route is not walked again each time.
  std::string ladder;
  for (int i = 1; i <= 60; ++i) {
    if (i > 1) ladder += ", ";
    ladder += group(static_cast<NodeId>(i),
                    i < 60 ? "[" + std::to_string(i + 1) + ", " + std::to_string(i + 1) + "]" : "[]");
  }
  EXPECT_EQ(parse_message(doc(ladder, "[1]")), "ok");
}

TEST(Animation, ExampleFixture) {
  // The fixture folder comes from the build; "rb" keeps the file's bytes unchanged.
  std::FILE* f = std::fopen(QM_FIXTURES_DIR "/example_animation.json", "rb");
  ASSERT_TRUE(f);
  std::string text;
  char buf[4096];
  // Reads in 4096-byte chunks until fread returns 0, appending exactly the bytes read.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  auto r = parse_animation(text);
  ASSERT_TRUE(r.ok()) << r.error().message;
  const Animation& a = **r;
  ASSERT_EQ(a.scenes.size(), 2u);
  EXPECT_EQ(a.scenes[0].name, "Intro");
  EXPECT_EQ(a.scenes[0].nodes.size(), 9u);
  EXPECT_EQ(node(a, 9).parent, std::optional<NodeId>(6));
  EXPECT_EQ(node(a, 2, 1).parent, std::optional<NodeId>(1));
  // The total is the sum of the two scenes' frames.
  EXPECT_EQ(a.frame_count(), 72u);
}

}  // namespace
}  // namespace engine::test
