/*
 * Lays the animations' frames end to end as one run per animation that has frames, and finds a
 * global frame's animation by binary search over the run starts. The cue set is computed on its
 * own, by summing animation starts and scene offsets.
 */
#include "package/timeline.hpp"

#include <algorithm>
#include <cassert>

namespace package {

common::Result<Timeline> Timeline::build(const AnimationList& animations) {
  Timeline t;
  std::uint64_t total = 0;
  for (std::size_t a = 0; a < animations.size(); ++a) {
    const std::uint32_t frames = animations[a]->frame_count();
    if (frames == 0) continue;
    // The sum is kept in 64 bits so it cannot wrap: a total of 4294967290 plus 10 frames fails
    // here.
    if (total + frames > 0xFFFFFFFFull) return common::Error("package has more than 4294967295 frames");
    t.runs_.push_back(Run{static_cast<std::uint32_t>(total), a});
    total += frames;
  }
  t.size_ = static_cast<std::uint32_t>(total);
  return t;
}

TimelineEntry Timeline::operator[](std::uint32_t frame) const {
  assert(frame < size_);
  // The last run that starts at or before the frame.
  auto it = std::upper_bound(runs_.begin(), runs_.end(), frame,
                             [](std::uint32_t f, const Run& run) { return f < run.start; });
  assert(it != runs_.begin());
  --it;
  // With runs starting at 0 (animation 0) and 100 (animation 2, animation 1 having no frames),
  // frame 150 gives animation 2, local frame 50.
  return TimelineEntry{it->animation, frame - it->start};
}

CueFrames build_cue_frames(const AnimationList& animations) {
  CueFrames cues;
  std::uint32_t start = 0;
  for (const auto& animation : animations) {
    std::uint32_t offset = 0;
    for (const engine::SceneSummary& scene : animation->scene_summaries()) {
      // The addition may wrap in 32 bits.
      for (std::uint32_t v : scene.cue_frames) cues.insert(start + offset + v);
      offset += scene.frame_count;
    }
    start += animation->frame_count();
  }
  return cues;
}

}  // namespace package
