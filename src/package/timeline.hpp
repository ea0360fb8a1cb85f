#pragma once
// The global timeline of a package: every frame of every animation, one
// after another in the manifest's scene order, and the cue frames of all
// scenes counted on that timeline.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "common/result.hpp"
#include "engine/animdef.hpp"

namespace package {

// The package's animations in manifest order, shared by the player's
// threads.
using AnimationList = std::vector<std::shared_ptr<const engine::Animation>>;

// One global frame: which animation, and the frame within it (counted over
// all of that animation's scenes, as `engine::build_scene` takes it).
struct TimelineEntry {
  std::size_t animation = 0;
  std::uint32_t local_frame = 0;

  friend bool operator==(const TimelineEntry&, const TimelineEntry&) = default;
};

// The list of `TimelineEntry` values, global frame g at position g. Held as
// one run per animation rather than one entry per frame: an animation may
// declare billions of frames.
class Timeline {
 public:
  // Each animation adds its `frame_count()` entries; one with 0 frames adds
  // none. Fails with "package has more than 4294967295 frames" when the
  // global frame numbers would not fit in 32 bits.
  static common::Result<Timeline> build(const AnimationList& animations);

  [[nodiscard]] std::uint32_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  // The entry of global frame `frame`, which must be below `size()`.
  [[nodiscard]] TimelineEntry operator[](std::uint32_t frame) const;

 private:
  struct Run {
    std::uint32_t start = 0;  // global frame of the animation's frame 0
    std::size_t animation = 0;
  };
  std::vector<Run> runs_;  // animations with frames, by start
  std::uint32_t size_ = 0;
};

// Global cue frames, without order or repetition (kept sorted, which the
// cue jumps may use).
using CueFrames = std::set<std::uint32_t>;

// For each animation, starting where its frames start on the timeline, each
// scene's cue values added to the sum of the frame counts of the scenes
// before it, in 32-bit unsigned arithmetic. A cue is not compared with its
// scene's length: one past its scene lands in a later scene, a later
// animation or beyond the last frame. An animation without frames adds its
// cues all the same.
CueFrames build_cue_frames(const AnimationList& animations);

}  // namespace package
