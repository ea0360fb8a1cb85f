#pragma once
// The animation: scenes of nodes read from the animation JSON, each scene
// built into a node map with parent links and checked for cycles, and the
// global frame at which each scene starts.
//
// An `Animation` is immutable once built and shared between threads by
// reference count (`std::shared_ptr<const Animation>`). Nothing in it moves
// after `parse_animation` returns: expressions are identified by address.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/json_value.hpp"
#include "common/result.hpp"
#include "engine/nodes.hpp"
#include "engine/scene_summary.hpp"
#include "engine/values.hpp"

namespace engine {

// The "scene" object of the JSON.
struct SceneDef {
  std::optional<std::string> name;
  std::uint32_t frames = 0;
  Expr<Color> fill_color;           // background colour
  std::vector<NodeId> children;     // root nodes, in drawing order
  std::vector<std::uint32_t> cues;  // local cue frames, as given
  Size size;                        // width and height keys stand in the scene object
};

struct AnimationScene {
  SceneDef def;
  std::string name;               // def.name, else "Scene"
  common::json::OwnedValue info;  // the element's "info", null when absent
  NodeMap nodes;

  // 0 and every node's start and end, ascending, without repetitions.
  [[nodiscard]] std::vector<std::uint32_t> key_frames() const;
};

struct Animation {
  std::vector<AnimationScene> scenes;       // never empty
  std::vector<std::uint32_t> scene_starts;  // global start frame of each scene

  Animation() = default;
  Animation(const Animation&) = delete;
  Animation& operator=(const Animation&) = delete;
  Animation(Animation&&) = default;
  Animation& operator=(Animation&&) = default;

  struct SceneAt {
    const AnimationScene* scene = nullptr;
    std::uint32_t frame = 0;  // local frame
  };
  // With a scene index: that scene (or the last) and the frame unchanged.
  // Without: the scene whose range holds the global frame (the last one when
  // beyond the end) and the frame local to it.
  [[nodiscard]] SceneAt scene_at(std::uint32_t frame, std::optional<std::size_t> scene = std::nullopt) const;
  // The frames of one scene, or of the whole animation.
  [[nodiscard]] std::uint32_t frame_count(std::optional<std::size_t> scene = std::nullopt) const;
  // The key frames of all scenes in global frames, ascending, distinct.
  [[nodiscard]] std::vector<std::uint32_t> key_frames() const;
  [[nodiscard]] std::vector<SceneSummary> scene_summaries() const;
};

// The text of an animation JSON document (one scene object, or an array of
// them) to an `Animation`, or the first fault's message.
common::Result<std::shared_ptr<const Animation>> parse_animation(std::string_view text);
// The same reading without any quick reading (every node and value read the
// careful way): the reference that the tests hold `parse_animation` to.
common::Result<std::shared_ptr<const Animation>> parse_animation_carefully(std::string_view text);

// Adds the distinct string constants of a string expression to `out` (the
// set shares the strings; no text is copied).
void collect_strings(const Expr<SharedStr>& expr, std::unordered_set<SharedStr>& out);

}  // namespace engine
