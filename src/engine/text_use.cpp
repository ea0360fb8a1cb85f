/*
 * Reports, from node start and end alone, whether any text node is visible at a global frame and
 * which highlight languages those nodes use.
 */
#include "engine/text_use.hpp"

#include <algorithm>

#include "engine/eval_context.hpp"

namespace engine {

TextUse text_use(const Animation& animation, std::uint32_t frame) {
  TextUse use;
  const Animation::SceneAt at = animation.scene_at(frame);
  if (!at.scene) return use;
  for (const Node& node : at.scene->nodes) {
    const kind::Text* text = node.kind.get_if<kind::Text>();
    if (!text || !is_visible(node, at.frame)) continue;
    use.text = true;
    if (text->sh_language) use.languages.push_back(text->sh_language->str());
  }
  // Several shown nodes may name one language; sorting and then unique leaves each only once.
  std::sort(use.languages.begin(), use.languages.end());
  use.languages.erase(std::unique(use.languages.begin(), use.languages.end()), use.languages.end());
  return use;
}

}  // namespace engine
