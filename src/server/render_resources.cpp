#include "server/render_resources.hpp"

namespace server {

// These three stand in for the renderer's font directories, aliases, image
// cache and layout cache, which are not part of this build yet: each one
// becomes a single call once they are.

void load_command_fonts(const std::vector<std::filesystem::path>& font_dirs,
                        const std::vector<FontAlias>& font_aliases) {
  (void)font_dirs;     // renderer_core::load_font_dirs(font_dirs) when not empty
  (void)font_aliases;  // renderer_core::apply_font_aliases(font_aliases) when not empty
}

void clear_render_image_cache() {
  // renderer_core::clear_image_cache()
}

void prune_render_layout_cache() {
  // renderer_core::prune_glyph_cache()
}

}  // namespace server
