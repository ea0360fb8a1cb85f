#include "engine/frame_use.hpp"

#include <algorithm>
#include <variant>

#include "engine/eval_context.hpp"

namespace engine {

FrameUse frame_use(const Animation& animation, std::uint32_t frame) {
  FrameUse use;
  const Animation::SceneAt at = animation.scene_at(frame);
  if (!at.scene) return use;
  for (const Node& node : at.scene->nodes) {
    if (!is_visible(node, at.frame)) continue;
    if (const kind::Text* text = node.kind.get_if<kind::Text>()) {
      use.text = true;
      if (text->sh_language) use.languages.push_back(text->sh_language->str());
    } else if (const kind::Image* image = node.kind.get_if<kind::Image>()) {
      if (const auto* path = std::get_if<expr::Const<SharedStr>>(&image->path.expr))
        use.images.push_back(path->value.str());
    }
  }
  for (std::vector<std::string>* names : {&use.languages, &use.images}) {
    std::sort(names->begin(), names->end());
    names->erase(std::unique(names->begin(), names->end()), names->end());
  }
  return use;
}

}  // namespace engine
