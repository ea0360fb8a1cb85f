// Natural image sizes for layouts and node bounds, through the render
// context's image cache (which loads an image on its first use).

#include "engine/image_metrics.hpp"

#include "renderer_core/image/image_cache.hpp"
#include "renderer_core/render_context.hpp"

namespace engine {

common::Result<std::optional<std::pair<float, float>>> image_natural_size(
    renderer_core::RenderContext& render, std::string_view path) {
  return render.images().size(path);
}

}  // namespace engine
