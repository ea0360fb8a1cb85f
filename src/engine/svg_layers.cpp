// The layer labels of the image behind an image node.

#include "engine/svg_layers.hpp"

#include "renderer_core/image/image_cache.hpp"
#include "renderer_core/render_context.hpp"

namespace engine {

common::Result<std::shared_ptr<const LayerLabels>> svg_layer_labels(renderer_core::RenderContext& render,
                                                                    std::string_view path) {
  return render.images().layer_names(path);
}

}  // namespace engine
