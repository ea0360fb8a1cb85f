#pragma once
// Building one scene of an animation from its element: the node map (a later
// node of the same id replaces an earlier one), the parent links and the
// check of the node tree for cycles and missing nodes.

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "common/json_value.hpp"
#include "common/result.hpp"
#include "engine/animdef.hpp"

namespace engine {

class SceneBuilder {
 public:
  // Nodes in document order: `begin_node` gives the node to read into (it
  // stays where it is), `end_node` files it. Every node's children list gives
  // parent links, also that of a node replaced later.
  Node& begin_node() { return nodes_.add(); }
  void end_node();
  // The finished scene, or the cycle or missing-node fault prefixed with
  // "scene {index}: ".
  common::Result<AnimationScene> build(SceneDef def, common::json::OwnedValue info, std::size_t index) &&;

 private:
  NodeMap nodes_;
  std::vector<std::pair<NodeId, NodeId>> parent_pairs_;  // (child, parent)
};

// A depth-first walk from `roots` along the children lists: "cycle detected;
// path: [...]" for a node that is its own ancestor, "node NodeId(n) not
// found" for an id without a node. Keeps its own stack, so any depth works.
common::Status check_cycles(const NodeMap& nodes, std::span<const NodeId> roots);

common::Error scene_error(std::size_t index, const common::Error& inner);

}  // namespace engine
