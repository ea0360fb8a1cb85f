#pragma once
// Image nodes on PDF pages. Pictures are embedded once per document: the
// document's `PdfImageCache` hands the writer the same image object for a
// key on every page, and the writer stores each object once.

#include <cairo.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "renderer_core/scene.hpp"
#include "renderer_core/transform.hpp"
#include "renderer_pdf/pdf_paint.hpp"

namespace renderer_pdf {

// Key → the writer's image object, for one document. Keys: the image path
// for a picture; path, NUL, "ora", NUL and the layer name for one layer of
// an OpenRaster picture.
class PdfImageCache {
 public:
  PdfImageCache() = default;
  PdfImageCache(const PdfImageCache&) = delete;
  PdfImageCache& operator=(const PdfImageCache&) = delete;
  ~PdfImageCache();

  // The image stored under key, or null.
  [[nodiscard]] cairo_surface_t* find(std::string_view key) const;
  // Stores `image` (taking over its reference) under key together with
  // `owner`, which keeps the pixels it reads alive; returns it.
  cairo_surface_t* insert(std::string_view key, cairo_surface_t* image, std::shared_ptr<const void> owner);
  [[nodiscard]] std::size_t size() const { return images_.size(); }

 private:
  struct Stored {
    cairo_surface_t* image = nullptr;
    std::shared_ptr<const void> owner;
  };
  std::map<std::string, Stored, std::less<>> images_;
};

// One image node: `n` is the parent transform with the node's position
// applied, `o` the enclosing groups' opacity (the node's own alpha is
// applied here).
void draw_image_node_pdf(PdfImageCache& images, const PdfPage& page, const renderer_core::node::Image& image,
                         const Transform& n, float o);

}  // namespace renderer_pdf
