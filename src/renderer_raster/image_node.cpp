/*
 * Forwards each image node from the render loop to draw_image, unchanged, for loading, fitting and
 * painting.
 */
#include "renderer_raster/image_node.hpp"

#include "renderer_raster/image_draw.hpp"

namespace renderer_raster {

void draw_image_node(const Canvas& canvas, const renderer_core::node::Image& image,
                     const renderer_core::Transform& n, float opacity) {
  draw_image(canvas, image, n, opacity);
}

}  // namespace renderer_raster
