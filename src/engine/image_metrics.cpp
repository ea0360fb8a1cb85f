// Natural image sizes for layouts and node bounds, through the renderer's
// process-wide image cache (which loads an image on its first use).

#include "engine/image_metrics.hpp"

#include "renderer_core/image/image_cache.hpp"

namespace engine {

std::optional<std::pair<float, float>> image_natural_size(std::string_view path) {
  return renderer_core::image_size(path);
}

}  // namespace engine
