#include "engine/frame_use.hpp"

#include <algorithm>
#include <variant>

#include "engine/eval_context.hpp"

namespace engine {

FrameUse frame_use(const Animation& animation, std::uint32_t frame) {
  FrameUse use;
  const Animation::SceneAt at = animation.scene_at(frame);
  if (!at.scene) return use;
  const NodeMap& nodes = at.scene->nodes;
  // The scene's roots and the children of the groups shown, as the frame
  // takes them, each node once however often it is listed (a group listed
  // twice would otherwise be walked twice at every level), without
  // recursion (the nesting is unbounded here; the frame refuses it later).
  std::vector<bool> seen(nodes.size(), false);
  std::vector<NodeId> pending(at.scene->def.children.rbegin(), at.scene->def.children.rend());
  while (!pending.empty()) {
    const NodeId id = pending.back();
    pending.pop_back();
    const std::size_t index = nodes.find_index(id);
    if (index == NodeMap::npos || seen[index]) continue;
    seen[index] = true;
    const Node& node = nodes.at_index(index);
    if (!is_visible(node, at.frame)) continue;
    if (const kind::Group* group = node.kind.get_if<kind::Group>()) {
      pending.insert(pending.end(), group->children.rbegin(), group->children.rend());
    } else if (const kind::Text* text = node.kind.get_if<kind::Text>()) {
      ++use.drawn;
      use.text = true;
      if (text->sh_language) use.languages.push_back(text->sh_language->str());
    } else if (const kind::Image* image = node.kind.get_if<kind::Image>()) {
      ++use.drawn;
      if (const auto* path = std::get_if<expr::Const<SharedStr>>(&image->path.expr))
        use.images.push_back(path->value.str());
    } else if (node.kind.is<kind::Rect>() || node.kind.is<kind::Ellipse>() || node.kind.is<kind::Path>()) {
      ++use.drawn;
    }
  }
  for (std::vector<std::string>* names : {&use.languages, &use.images}) {
    std::sort(names->begin(), names->end());
    names->erase(std::unique(names->begin(), names->end()), names->end());
  }
  return use;
}

}  // namespace engine
