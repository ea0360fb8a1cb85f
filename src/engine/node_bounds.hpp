#pragma once
// The box of every node of a frame in scene coordinates, for the editor's
// selection and hit testing. Group placements are composed in 32-bit floats.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "common/color.hpp"
#include "engine/animdef.hpp"

namespace engine {

// An axis-aligned box in scene coordinates.
struct NodeBounds {
  float x = 0;       // smallest x of the node's transformed corners
  float y = 0;       // smallest y
  float width = 0;   // largest x minus smallest x
  float height = 0;  // largest y minus smallest y
  friend bool operator==(const NodeBounds&, const NodeBounds&) = default;
};

using NodeBoundsMap = std::unordered_map<common::NodeId, NodeBounds>;

// Every node reached from the scene's roots, hidden ones included, at
// `frame` (scene and frame chosen as `build_scene` chooses them). Never
// fails: a missing node is skipped, an attribute that cannot be evaluated
// counts as 0 (a group's scale as 1), and a subtree nested too deep to walk
// is left out.
NodeBoundsMap all_node_bounds(const Animation& animation, std::uint32_t frame,
                              std::optional<std::size_t> scene_index = std::nullopt);

}  // namespace engine
