// The global timeline and the cue set of a package's animations.

#include "package/timeline.hpp"

#include <gtest/gtest.h>

#include "package_fixtures.hpp"

namespace {

using namespace package_test;
using package::AnimationList;
using package::build_cue_frames;
using package::CueFrames;
using package::Timeline;
using package::TimelineEntry;

AnimationList parse_all(const std::vector<std::string>& texts) {
  AnimationList out;
  for (const std::string& t : texts) {
    auto a = engine::parse_animation(t);
    EXPECT_TRUE(a.ok()) << a.error().message;
    out.push_back(std::move(a).value());
  }
  return out;
}

std::vector<TimelineEntry> entries_of(const Timeline& t) {
  std::vector<TimelineEntry> out;
  for (std::uint32_t g = 0; g < t.size(); ++g) out.push_back(t[g]);
  return out;
}

TEST(Timeline, AnimationsOneAfterAnother) {
  // 10 frames with cues 0 and 9, then 5 frames with cues 0 and 2.
  const auto animations = parse_all({scene_json(10, {0, 9}), scene_json(5, {0, 2})});
  auto t = Timeline::build(animations);
  ASSERT_TRUE(t.ok());
  std::vector<TimelineEntry> expected;
  for (std::uint32_t l = 0; l < 10; ++l) expected.push_back({0, l});
  for (std::uint32_t l = 0; l < 5; ++l) expected.push_back({1, l});
  EXPECT_EQ(entries_of(*t), expected);
  EXPECT_EQ(build_cue_frames(animations), (CueFrames{0, 9, 10, 12}));
}

TEST(Timeline, CuesAreNotKeptInsideTheirScene) {
  // A cue at 12 in a 10-frame scene lands in the next scene; one past the
  // end of everything stays in the set.
  const auto animations =
      parse_all({animation_json({scene_json(10, {12}), scene_json(10, {})}), scene_json(2, {5})});
  EXPECT_EQ(build_cue_frames(animations), (CueFrames{12, 25}));
  EXPECT_EQ(Timeline::build(animations)->size(), 22u);
}

TEST(Timeline, AnimationsWithoutFramesAddOnlyTheirCues) {
  const auto animations = parse_all(
      {scene_json(3, {1}), animation_json({scene_json(0, {0, 5}), scene_json(0, {})}), scene_json(2, {1})});
  auto t = Timeline::build(animations);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(entries_of(*t), (std::vector<TimelineEntry>{{0, 0}, {0, 1}, {0, 2}, {2, 0}, {2, 1}}));
  EXPECT_EQ(build_cue_frames(animations), (CueFrames{1, 3, 4, 8}));
  EXPECT_TRUE(Timeline::build(parse_all({scene_json(0, {})}))->empty());
}

// Frames are held as runs, so long animations cost nothing; the global frame
// numbers must fit in 32 bits.
TEST(Timeline, LongAnimations) {
  const auto long_ones = parse_all({scene_json(3000000000u, {}), scene_json(1294967295u, {7})});
  auto t = Timeline::build(long_ones);
  ASSERT_TRUE(t.ok()) << t.error().message;
  EXPECT_EQ(t->size(), 4294967295u);
  EXPECT_EQ((*t)[2999999999u], (TimelineEntry{0, 2999999999u}));
  EXPECT_EQ((*t)[4294967294u], (TimelineEntry{1, 1294967294u}));
  EXPECT_EQ(build_cue_frames(long_ones), CueFrames{3000000007u});

  auto over = Timeline::build(parse_all({scene_json(3000000000u, {}), scene_json(1294967296u, {})}));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message, "package has more than 4294967295 frames");
}

}  // namespace
