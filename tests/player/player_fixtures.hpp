#pragma once
// Players without a window for the playback and render-ahead tests: a
// timeline of one animation with a given number of frames.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/animdef.hpp"
#include "package/package_fixtures.hpp"
#include "package/timeline.hpp"
#include "player/player_app.hpp"

namespace player_test {

// One animation of `frames` frames, as `scene_json` writes it (16 × 16,
// black), or the given JSON text.
inline std::shared_ptr<const package::AnimationList> animations_of(const std::string& json) {
  auto animation = engine::parse_animation(json);
  EXPECT_TRUE(animation.ok()) << animation.error().message;
  auto list = std::make_shared<package::AnimationList>();
  if (animation.ok()) list->push_back(std::move(animation).value());
  return list;
}

inline std::shared_ptr<const package::Timeline> timeline_of(const package::AnimationList& animations) {
  auto timeline = package::Timeline::build(animations);
  EXPECT_TRUE(timeline.ok());
  return std::make_shared<const package::Timeline>(std::move(timeline).value());
}

// A paused player on frame 0, forward, over `total` frames with `cues`.
inline player::PlayerApp player_with(std::uint32_t total, package::CueFrames cues = {}) {
  player::PlayerApp app;
  app.animations = animations_of(package_test::scene_json(total, {}));
  app.timeline = timeline_of(*app.animations);
  app.cue_frames = std::move(cues);
  app.fps = 24;
  return app;
}

}  // namespace player_test
