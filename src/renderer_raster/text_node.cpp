#include "renderer_raster/text_node.hpp"

#include "renderer_raster/text_surface.hpp"

namespace renderer_raster {

void draw_text_node(const Canvas& canvas, const renderer_core::node::Text& text,
                    const renderer_core::Transform& m, float opacity) {
  RasterTextSurface surface(canvas, m);
  renderer_core::draw_text(surface, text.children, opacity, text.sh_language, text.sh_theme);
}

}  // namespace renderer_raster
