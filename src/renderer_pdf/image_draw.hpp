#pragma once
// Image nodes on PDF pages: pictures as embedded images, each once per
// document (the document's `PdfImageCache` hands the writer the same image
// object for a key on every page, and the writer stores each object once),
// and SVG drawings as vector graphics drawn by librsvg.

#include <cairo.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "renderer_core/image/image_cache.hpp"
#include "renderer_core/image/image_placement.hpp"
#include "renderer_core/image/svg_drawing.hpp"
#include "renderer_core/render_context_fwd.hpp"
#include "renderer_core/scene/scene.hpp"
#include "renderer_core/scene/transform.hpp"
#include "renderer_core/text/glyph_pictures.hpp"
#include "renderer_pdf/pdf_paint.hpp"

namespace renderer_pdf {

// A rectangle in an image node's coordinates that a picture or drawing is
// scaled into.
struct Placement {
  float x = 0, y = 0, width = 0, height = 0;
};

// A picture as the writer takes it: an image, and for a picture that is not
// opaque an alpha image of the same size beside opaque straight colours;
// its size in pixels.
struct PdfPicture {
  cairo_surface_t* image = nullptr;
  cairo_surface_t* mask = nullptr;
  std::uint32_t width = 0, height = 0;
};

// What one document has handed the writer, by key: pictures (the image path;
// path, NUL, "ora", NUL, the layer's index, NUL and its name for one layer of
// an OpenRaster picture) and the SVG drawings parsed again for the document;
// made from the pictures of the render context the document is drawn with.
class PdfImageCache {
 public:
  explicit PdfImageCache(renderer_core::RenderContext& render) : render_(render) {}
  PdfImageCache(const PdfImageCache&) = delete;
  PdfImageCache& operator=(const PdfImageCache&) = delete;
  ~PdfImageCache();

  // The writer's picture for key, made from `pixmap` on first use; `owner`
  // keeps the pixels alive, since an opaque picture's image reads them in
  // place until the document is finished. A null image when the pixmap
  // cannot become one.
  PdfPicture image(std::string_view key, const renderer_core::ImagePixmap& pixmap,
                   std::shared_ptr<const void> owner);
  // The writer's picture for a colour glyph's PNG, made on first use from
  // the pixels of the glyph picture cache (glyph_pictures.hpp), the same
  // for every use in the document: as the font stores it while the
  // document's glyph pictures take at most kGlyphBytes, after that at most
  // kReducedGlyphSide pixels a side, so that a text of a thousand different
  // large pictures does not hold a thousand of them until the document is
  // written. A null image when the PNG does not decode.
  PdfPicture glyph_image(const renderer_core::GlyphPngRef& png);
  static constexpr std::size_t kGlyphBytes = std::size_t{64} << 20;
  static constexpr std::uint32_t kReducedGlyphSide = 64;
  // What the document's glyph pictures take (for tests).
  std::size_t glyph_bytes() const { return glyph_bytes_; }
  // The drawing parsed from `source` for this document, parsed on first use
  // with the current SVG font database; null (and a warning) when it does
  // not parse. Failures are not remembered.
  std::shared_ptr<const renderer_core::SvgDrawing> svg(
      const std::shared_ptr<const std::vector<std::uint8_t>>& source);
  // The same for a drawing drawn through an opacity group: parsed without
  // its links (svg_links.hpp) when it has any.
  std::shared_ptr<const renderer_core::SvgDrawing> svg_in_group(
      const std::shared_ptr<const std::vector<std::uint8_t>>& source);
  // Whether the drawing has links (svg_links.hpp), read once per document.
  bool svg_has_links(const std::shared_ptr<const std::vector<std::uint8_t>>& source);

  // The context the document is drawn with.
  renderer_core::RenderContext& render() const { return render_; }

  // Keeps the first failure of a node drawn (a module that could not be
  // had) until it is taken; the other nodes are drawn on regardless, as for
  // a picture that cannot be read.
  void keep(common::Status drawn) {
    if (!drawn && failure_) failure_ = std::move(drawn);
  }
  common::Status take_failure() { return std::exchange(failure_, common::Status{}); }

 private:
  renderer_core::RenderContext& render_;
  common::Status failure_;
  struct Stored {
    PdfPicture picture;
    std::shared_ptr<const void> owner;
  };
  std::map<std::string, Stored, std::less<>> images_;
  struct Parsed {
    std::shared_ptr<const std::vector<std::uint8_t>> source;  // keeps the key's address in use
    std::shared_ptr<const renderer_core::SvgDrawing> drawing;
  };
  std::map<const void*, Parsed> drawings_;
  std::map<const void*, Parsed> drawings_in_groups_;
  std::map<const void*, std::pair<std::shared_ptr<const std::vector<std::uint8_t>>, bool>> links_;
  std::size_t glyph_bytes_ = 0;
};

// The key of layer `index` (named `name`) of the OpenRaster picture at path.
[[nodiscard]] std::string ora_layer_key(std::string_view path, std::size_t index, std::string_view name);

// Draws the picture scaled into `placement` under transform m at opacity v
// (through a constant-opacity group when v differs from 1 by more than
// 0.0001). Nothing is drawn for an empty placement or an opacity of 0.
void draw_image_pdf(PdfImageCache& cache, const PdfPage& page, std::string_view key,
                    const renderer_core::ImagePixmap& pixmap, std::shared_ptr<const void> owner,
                    const Placement& placement, const Transform& m, float v);
// The same for a picture the cache has made.
void draw_picture_pdf(const PdfPage& page, const PdfPicture& picture, const Placement& placement,
                      const Transform& m, float v);

// Parses the drawing's source again (see PdfImageCache::svg) and draws it
// as vectors scaled into `placement` under m at opacity v, as
// draw_image_pdf: the elements the drawing shows (one layer's), else the
// whole document.
void draw_svg_pdf(PdfImageCache& cache, const PdfPage& page, const renderer_core::image_content::Svg& svg,
                  const Placement& placement, const Transform& m, float v);

// One image node: `n` is the parent transform with the node's position
// applied, `o` the enclosing groups' opacity (the node's own alpha is
// applied here). Loads the picture through the image cache; layer overrides
// and hidden layers as the raster back end draws them. A drawing whose module
// cannot be had draws nothing and fails with the module's error.
common::Status draw_image_node_pdf(PdfImageCache& cache, const PdfPage& page,
                                   const renderer_core::node::Image& image, const Transform& n, float o);

}  // namespace renderer_pdf
