/*
 * Collects one scene's nodes and turns them into an AnimationScene: each begin_node/end_node pair
 * files a node and records a (child, parent) pair per listed child. build checks the tree from the
 * scene's roots for cycles and missing ids before writing those parents into the nodes.
 */
#include "engine/scene_builder.hpp"

#include <string>

#include "engine/fmt_debug.hpp"

namespace engine {

common::Error scene_error(std::size_t index, const common::Error& inner) {
  return inner.prefixed("scene " + std::to_string(index) + ": ");
}

void SceneBuilder::end_node() {
  // Must follow begin_node: the node being ended is the last one added, and it is read here before
  // index_last files it.
  const Node& node = nodes_.at_index(nodes_.size() - 1);
  for (NodeId child : node.kind.children()) parent_pairs_.emplace_back(child, node.id);
  nodes_.index_last();
}

common::Status check_cycles(const NodeMap& nodes, std::span<const NodeId> roots) {
  // A node reachable along several routes is walked once per route by the
  // plain walk; one that finished without a fault cannot fail on another
  // route either, so it is skipped (which keeps the walk linear and reports
  // the same first fault).
  enum State : std::uint8_t { kNew, kOnPath, kDone };
  std::vector<std::uint8_t> state(nodes.size(), kNew);
  struct Frame {
    std::span<const NodeId> children;
    std::size_t next = 0;
  };
  // The roots sit in a frame of their own with no path entry, so popping that frame ends the walk
  // before path is touched.
  std::vector<Frame> stack{Frame{roots, 0}};
  std::vector<NodeId> path;
  std::vector<std::size_t> path_index;
  for (;;) {
    Frame& top = stack.back();
    if (top.next == top.children.size()) {
      stack.pop_back();
      if (stack.empty()) return {};
      // The popped frame held the children of the node at the end of path, so that node is
      // finished.
      state[path_index.back()] = kDone;
      path.pop_back();
      path_index.pop_back();
      continue;
    }
    NodeId child = top.children[top.next++];
    const std::size_t at = nodes.find_index(child);
    const Node* node = at == NodeMap::npos ? nullptr : &nodes.at_index(at);
    if (node && state[at] == kOnPath) {
      std::string m = "cycle detected; path: ";
      fmt_debug_node_ids(m, path);
      return common::Error(std::move(m));
    }
    if (!node) return node_not_found(child);
    if (state[at] == kDone) continue;
    state[at] = kOnPath;
    path.push_back(child);
    path_index.push_back(at);
    stack.push_back(Frame{node->kind.children(), 0});
  }
}

common::Result<AnimationScene> SceneBuilder::build(SceneDef def, common::json::OwnedValue info,
                                                   std::size_t index) && {
  if (auto s = check_cycles(nodes_, def.children); !s.ok()) return scene_error(index, s.error());
  // Pairs are applied in document order, so a child listed by several nodes ends up with the
  // parent that came last.
  for (auto [child, parent] : parent_pairs_) {
    Node* node = nodes_.find_mut(child);
    if (!node) return scene_error(index, node_not_found(child));
    node->parent = parent;
  }
  AnimationScene scene;
  scene.name = def.name ? *def.name : std::string("Scene");
  scene.def = std::move(def);
  scene.info = std::move(info);
  scene.nodes = std::move(nodes_);
  return scene;
}

}  // namespace engine
