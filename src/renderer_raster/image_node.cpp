#include "renderer_raster/image_node.hpp"

namespace renderer_raster {

// Image drawing arrives with the image cache; until then image nodes draw
// nothing.
void draw_image_node(const Canvas&, const renderer_core::node::Image&, const renderer_core::Transform&,
                     float) {}

}  // namespace renderer_raster
