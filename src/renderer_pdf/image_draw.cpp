#include "renderer_pdf/image_draw.hpp"

namespace renderer_pdf {

PdfImageCache::~PdfImageCache() {
  for (auto& [key, stored] : images_) cairo_surface_destroy(stored.image);
}

cairo_surface_t* PdfImageCache::find(std::string_view key) const {
  auto it = images_.find(key);
  return it == images_.end() ? nullptr : it->second.image;
}

cairo_surface_t* PdfImageCache::insert(std::string_view key, cairo_surface_t* image,
                                       std::shared_ptr<const void> owner) {
  auto [it, added] = images_.try_emplace(std::string(key));
  if (!added) cairo_surface_destroy(it->second.image);
  it->second = Stored{image, std::move(owner)};
  return image;
}

// Pictures arrive with the image cache; until then image nodes draw nothing.
void draw_image_node_pdf(PdfImageCache&, const PdfPage&, const renderer_core::node::Image&, const Transform&,
                         float) {}

}  // namespace renderer_pdf
