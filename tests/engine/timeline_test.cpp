// Timeline queries over the scenes of an animation, and the string
// constants of string expressions.

#include <gtest/gtest.h>

#include "test_util.hpp"

namespace engine::test {
namespace {

// Joins the scenes into one animation array. Each scene gets the given frame count, cues 30, 10,
// 30 and the given node text. On a parse failure it records the message and returns null, so
// callers must ASSERT_TRUE the result.
std::shared_ptr<const Animation> animation(std::initializer_list<std::pair<int, std::string>> scenes) {
  std::string text = "[";
  for (const auto& [frames, nodes] : scenes) {
    if (text.size() > 1) text += ", ";
    text += R"({"scene": {"frames": )" + std::to_string(frames) +
            R"(, "fill_color": "", "width": 1, "height": 1, "cues": [30, 10, 30]}, "nodes": [)" + nodes +
            "]}";
  }
  auto r = parse_animation(text + "]");
  EXPECT_TRUE(r.ok()) << r.error().message;
  return r.ok() ? *r : nullptr;
}

// Makes "close" nodes numbered from 1, each with its start and, when `end` is non-null, that end
// written as raw JSON text.
std::string frames(std::initializer_list<std::pair<int, const char*>> start_end) {
  std::string s;
  int id = 1;
  for (auto [start, end] : start_end) {
    if (!s.empty()) s += ", ";
    s += "{\"id\": " + std::to_string(id++) + ", \"kind\": \"close\", \"start\": " + std::to_string(start);
    if (end) s += std::string(", \"end\": ") + end;
    s += "}";
  }
  return s;
}

// Scene 1 has no frames, so global frame 10 falls in scene 2 at 0. Frames past the end stay in the
// last scene, so 4294967295 gives 4294967295 − 10. A given scene index takes the frame as local
// and unclamped, as 99 in scene 0 shows, and index 7, past the three scenes, means the last one.
TEST(Timeline, SceneAtAndFrameCount) {
  auto a = animation({{10, ""}, {0, ""}, {5, ""}});
  ASSERT_TRUE(a);
  struct Case {
    std::uint32_t frame;
    std::optional<std::size_t> scene;
    std::size_t want_scene;
    std::uint32_t want_frame;
  };
  const Case cases[] = {
      {0, {}, 0, 0},  {9, {}, 0, 9},   {10, {}, 2, 0},
      {14, {}, 2, 4}, {20, {}, 2, 10}, {4294967295u, {}, 2, 4294967285u},
      {3, 1, 1, 3},   {99, 0, 0, 99},  {7, 7, 2, 7},
  };
  for (const Case& c : cases) {
    auto at = a->scene_at(c.frame, c.scene);
    EXPECT_EQ(at.scene, &a->scenes[c.want_scene]) << c.frame;
    EXPECT_EQ(at.frame, c.want_frame) << c.frame;
  }
  // 15 is 10 + 0 + 5; an index past the end counts the last scene, as scene_at does.
  EXPECT_EQ(a->frame_count(), 15u);
  EXPECT_EQ(a->frame_count(0), 10u);
  EXPECT_EQ(a->frame_count(1), 0u);
  EXPECT_EQ(a->frame_count(7), 5u);
}

TEST(Timeline, KeyFrames) {
  // Scene 0's key frames are its starts and ends, sorted and each listed once, even 30, beyond its
  // 20 frames. The animation's list adds each scene's start and shifts later scenes by the frames
  // before them, so scene 1 adds 20.
  auto a = animation({{20, frames({{0, "30"}, {12, nullptr}, {5, "12"}})}, {10, ""}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->scenes[0].key_frames(), (std::vector<std::uint32_t>{0, 5, 12, 30}));
  EXPECT_EQ(a->scenes[1].key_frames(), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(a->key_frames(), (std::vector<std::uint32_t>{0, 5, 12, 20, 30}));

  // In b, scene 1 starts at 10, so its node start 3 becomes 13; in c, scene 0's end 10 coincides
  // with scene 1's start and is listed once.
  auto b = animation({{10, frames({{0, nullptr}, {5, nullptr}})}, {10, frames({{3, nullptr}})}});
  ASSERT_TRUE(b);
  EXPECT_EQ(b->key_frames(), (std::vector<std::uint32_t>{0, 5, 10, 13}));
  auto c = animation({{10, frames({{0, "10"}})}, {10, ""}});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->key_frames(), (std::vector<std::uint32_t>{0, 10}));
}

TEST(Timeline, Summaries) {
  auto a = parse_animation(R"([
    {"scene": {"frames": 20, "fill_color": "", "width": 1, "height": 1, "name": "One", "cues": [30, 10, 30]},
     "nodes": [{"id": 1, "kind": "close", "start": 4}], "info": {"k": [1, "x"]}},
    {"scene": {"frames": 5, "fill_color": "", "width": 1, "height": 1}, "nodes": []}])");
  ASSERT_TRUE(a.ok()) << a.error().message;
  // Scene 1 has no name and no info, so its name becomes "Scene" and its info stays null; scene
  // 0's cues keep their given order and their repeat.
  auto summaries = (*a)->scene_summaries();
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0].name, "One");
  EXPECT_EQ(summaries[0].key_frames, (std::vector<std::uint32_t>{0, 4}));
  EXPECT_EQ(summaries[0].cue_frames, (std::vector<std::uint32_t>{30, 10, 30}));
  EXPECT_EQ(summaries[0].frame_count, 20u);
  EXPECT_EQ(summaries[1].name, "Scene");
  EXPECT_TRUE(summaries[1].info.is_null());
  // The summary's info is its own copy.
  EXPECT_EQ(summaries[0].info, (*a)->scenes[0].info);
  summaries[0].info = common::json::OwnedValue();
  EXPECT_FALSE((*a)->scenes[0].info.is_null());
}

TEST(Timeline, CollectStrings) {
  auto expr = [](std::string_view j) {
    auto d = common::json::parse(j);
    // Parses and unwraps without checks, so every literal passed in must be valid.
    return std::move(deserialize_expr_string(d->root())).value();
  };
  std::unordered_set<SharedStr> set;
  auto inherited = expr(R"({"expr": {"expr": "c.png"}})");
  collect_strings(inherited, set);
  // The null value at frame 5 adds nothing; c.png here and in `inherited`, and the second call
  // below, add no new element, which leaves three.
  auto animated = expr(
      R"({"values": [[0, "a.png", "S"], [5, null, null, "hold"], [9, "b.png", "L"], [12, "c.png", "S"]]})");
  collect_strings(animated, set);
  collect_strings(animated, set);
  ASSERT_EQ(set.size(), 3u);
  EXPECT_TRUE(set.contains(SharedStr("a.png")));
  EXPECT_TRUE(set.contains(SharedStr("b.png")));
  // The set holds the expression's own string, not a copy.
  const auto& inner = *std::get_if<expr::Inherited<SharedStr>>(&inherited)->expr;
  const auto& c = std::get_if<expr::Inherited<SharedStr>>(&inner)->expr;
  EXPECT_TRUE(set.find(SharedStr("c.png"))->same_object(std::get_if<expr::Const<SharedStr>>(c.get())->value));
}

}  // namespace
}  // namespace engine::test
