#pragma once
// The raster back end's hook for image nodes: the render loop calls this one
// function for every image node it reaches in z-order.

#include "renderer_core/scene.hpp"
#include "renderer_core/transform.hpp"
#include "renderer_raster/canvas.hpp"

namespace renderer_raster {

// Draws the node's picture (load_image / load_svg_layer, fit into the box,
// layers) on canvas. `n` is the drawing transform with the node's own
// position already applied: parent transform * translate(x, y) (render
// scale included). `opacity` is the product of the enclosing groups' alpha
// values, not yet multiplied by the node's own `alpha`. Offscreens must stay
// within pixmap_size_ok (pixmap.hpp); transforms must go through
// set_cairo_matrix (paint.hpp), never straight to cairo.
void draw_image_node(const Canvas& canvas, const renderer_core::node::Image& image,
                     const renderer_core::Transform& n, float opacity);

}  // namespace renderer_raster
