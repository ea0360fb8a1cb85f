// Timeline queries: which scene a frame belongs to, frame counts, key frames
// and per-scene summaries; and the string constants of a string expression.

#include <algorithm>

#include "engine/animdef.hpp"

namespace engine {

Animation::SceneAt Animation::scene_at(std::uint32_t frame, std::optional<std::size_t> scene) const {
  const std::size_t last = scenes.size() - 1;
  // An explicit scene index past the end is clamped to the last scene, and the frame is passed
  // through unchanged.
  if (scene) return SceneAt{&scenes[std::min(*scene, last)], frame};
  // The last scene whose start is at most the frame: behind scenes of 0
  // frames (equal starts) the last of them.
  auto it = std::upper_bound(scene_starts.begin(), scene_starts.end(), frame);
  // Example: starts {0, 10, 10, 25} and frame 10 put upper_bound at 25, so i = 2, the last of the
  // two scenes starting at 10, with local frame 0.
  std::size_t i = it == scene_starts.begin() ? 0 : static_cast<std::size_t>(it - scene_starts.begin()) - 1;
  i = std::min(i, last);
  std::uint32_t start = scene_starts[i];
  // A frame before the first start maps to local frame 0 instead of wrapping around.
  return SceneAt{&scenes[i], frame >= start ? frame - start : 0};
}

std::uint32_t Animation::frame_count(std::optional<std::size_t> scene) const {
  if (scenes.empty()) return 1;
  const std::size_t last = scenes.size() - 1;
  if (scene) return scenes[std::min(*scene, last)].def.frames;
  // The total is the last start plus that scene's length; starts {0, 10} with lengths 10 and 15
  // give 25.
  return scene_starts[last] + scenes[last].def.frames;
}

std::vector<std::uint32_t> AnimationScene::key_frames() const {
  // Frame 0 is always a key frame, even when no node starts there.
  std::vector<std::uint32_t> frames{0};
  frames.reserve(nodes.size() * 2 + 1);
  for (const Node& node : nodes) {
    frames.push_back(node.start);
    if (node.end) frames.push_back(*node.end);
  }
  std::sort(frames.begin(), frames.end());
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  return frames;
}

std::vector<std::uint32_t> Animation::key_frames() const {
  std::vector<std::uint32_t> frames;
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    // Local key frames are shifted by their scene's start, and dedup merges equal global frames,
    // such as a node ending at 10 and the next scene's frame 0 at 10.
    for (std::uint32_t k : scenes[i].key_frames()) frames.push_back(scene_starts[i] + k);
  }
  std::sort(frames.begin(), frames.end());
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  return frames;
}

std::vector<SceneSummary> Animation::scene_summaries() const {
  std::vector<SceneSummary> out;
  out.reserve(scenes.size());
  for (const AnimationScene& scene : scenes) {
    out.push_back(SceneSummary{scene.name, scene.key_frames(), scene.def.cues, scene.def.frames, scene.info});
  }
  return out;
}

void collect_strings(const Expr<SharedStr>& e, std::unordered_set<SharedStr>& out) {
  const Expr<SharedStr>* cur = &e;
  while (auto* inherited = std::get_if<expr::Inherited<SharedStr>>(cur)) cur = inherited->expr.get();
  if (auto* c = std::get_if<expr::Const<SharedStr>>(cur)) {
    out.insert(c->value);
  } else if (auto* a = std::get_if<expr::AnimValue<SharedStr>>(cur)) {
    // Hold keyframes carry no value and are skipped; each valued one is walked recursively,
    // because its value is itself an expression.
    for (const auto& entry : a->value->values) {
      if (auto* k = std::get_if<keyframe::Valued<SharedStr>>(&entry.key_frame))
        collect_strings(k->value, out);
    }
  }
}

}  // namespace engine
