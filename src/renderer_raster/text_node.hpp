#pragma once
// The raster back end's hook for text nodes: the render loop calls this one
// function for every text node it reaches in z-order.

#include "common/result.hpp"
#include "renderer_core/render_context_fwd.hpp"
#include "renderer_core/scene/scene.hpp"
#include "renderer_core/scene/transform.hpp"
#include "renderer_raster/canvas.hpp"

namespace renderer_raster {

// Draws the node's text children (draw_text with the raster TextSurface) on
// canvas, with the layouts and pictures of `render`. `m` is the drawing transform with the node's own
// position already applied: parent transform * translate(x, y); it carries the render scale, since text is
// laid out at scale 1 in scene units. `opacity` is the product of the enclosing groups' alpha values (the
// spans' own alpha is applied per glyph). Transforms must go through set_cairo_matrix or ShapePath
// (paint.hpp), never straight to cairo. Fails as draw_text does (code
// without its module).
common::Status draw_text_node(renderer_core::RenderContext& render, const Canvas& canvas,
                              const renderer_core::node::Text& text, const renderer_core::Transform& m,
                              float opacity);

}  // namespace renderer_raster
