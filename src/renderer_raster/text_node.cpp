/*
 * Draws a text node through a raster text surface built on the canvas and transform.
 */
#include "renderer_raster/text_node.hpp"

#include "renderer_raster/text_surface.hpp"

namespace renderer_raster {

common::Status draw_text_node(renderer_core::RenderContext& render, const Canvas& canvas,
                              const renderer_core::node::Text& text, const renderer_core::Transform& m,
                              float opacity) {
  // The surface's destructor, run when this call returns, tells cairo about any pixels pixman
  // drew.
  RasterTextSurface surface(render, canvas, m);
  return renderer_core::draw_text(render, surface, text.children, opacity, text.sh_language, text.sh_theme);
}

}  // namespace renderer_raster
