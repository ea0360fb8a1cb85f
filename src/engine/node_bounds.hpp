#pragma once
// The box of every node of a frame in scene coordinates, for the editor's
// selection and hit testing. Group placements are composed in 32-bit floats.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "common/color.hpp"
#include "engine/animdef.hpp"

namespace renderer_core {
class RenderContext;
}

namespace engine {

// An axis-aligned box in scene coordinates.
struct NodeBounds {
  float x = 0;       // smallest x of the node's transformed corners
  float y = 0;       // smallest y
  float width = 0;   // largest x minus smallest x
  float height = 0;  // largest y minus smallest y
  friend bool operator==(const NodeBounds&, const NodeBounds&) = default;
};

// Boxes keyed by node id, one per id, in the order the nodes were first
// reached. Flat storage: a frame's worth of boxes costs two allocations.
class NodeBoundsMap {
 public:
  using Entry = std::pair<common::NodeId, NodeBounds>;

  void reserve(std::size_t n);
  // Sets the box of `id`, replacing an earlier one.
  void insert_or_assign(common::NodeId id, const NodeBounds& bounds);
  // The box of `id`, or null.
  [[nodiscard]] const NodeBounds* find(common::NodeId id) const;

  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  [[nodiscard]] auto begin() const { return entries_.cbegin(); }
  [[nodiscard]] auto end() const { return entries_.cend(); }

 private:
  [[nodiscard]] std::size_t slot_of(common::NodeId id) const;
  void rehash(std::size_t slot_count);

  std::vector<Entry> entries_;
  // Open addressing over ids: entry index + 1, 0 for an empty slot; the
  // size is a power of two at least twice the number of entries.
  std::vector<std::uint32_t> slots_;
};

// Every node reached from the scene's roots, hidden ones included, at
// `frame` (scene and frame chosen as `build_scene` chooses them). Never
// fails: a missing node is skipped, an attribute that cannot be evaluated
// counts as 0 (a group's scale as 1). Every node within
// `EvalContext::kMaxNesting` levels of a root has its box; a subtree nested
// deeper is left out, with a warning in the log.
NodeBoundsMap all_node_bounds(renderer_core::RenderContext& render, const Animation& animation,
                              std::uint32_t frame, std::optional<std::size_t> scene_index = std::nullopt);

}  // namespace engine
