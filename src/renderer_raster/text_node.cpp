#include "renderer_raster/text_node.hpp"

namespace renderer_raster {

// Text drawing arrives with the text layout; until then text nodes draw
// nothing.
void draw_text_node(const Canvas&, const renderer_core::node::Text&, const renderer_core::Transform&, float) {
}

}  // namespace renderer_raster
