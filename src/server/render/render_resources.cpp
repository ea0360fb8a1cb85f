#include "server/render/render_resources.hpp"

#include "renderer_core/image/image_cache.hpp"
#include "renderer_core/resources.hpp"
#include "renderer_core/text/glyph_cache.hpp"

namespace server {

void load_command_fonts(const std::vector<std::filesystem::path>& font_dirs,
                        const std::vector<FontAlias>& font_aliases) {
  if (!font_dirs.empty()) renderer_core::load_font_dirs(font_dirs);
  if (!font_aliases.empty()) renderer_core::apply_font_aliases(font_aliases);
}

void clear_render_image_cache() {
  renderer_core::clear_image_cache();
}

void prune_render_layout_cache() {
  renderer_core::prune_glyph_cache();
}

}  // namespace server
