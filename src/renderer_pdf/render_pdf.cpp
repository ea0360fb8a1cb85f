#include "renderer_pdf/render_pdf.hpp"

#include <cairo-pdf.h>

#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "renderer_core/base/cairo_handle.hpp"
#include "renderer_core/render_context.hpp"
#include "renderer_pdf/draw_node.hpp"
#include "renderer_pdf/image_draw.hpp"
#include "renderer_pdf/pdf_paint.hpp"
#include "renderer_pdf/pdf_resources.hpp"

namespace renderer_pdf {

using renderer_core::RenderScene;

namespace {

// The size of a page without scenes.
constexpr double kBlankWidth = 595, kBlankHeight = 842;

bool page_side_ok(double v) {
  const float f = static_cast<float>(v);
  return std::isfinite(f) && f > 0 && f < std::numeric_limits<float>::max();
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  try {
    static_cast<PdfBytes*>(closure)->insert(static_cast<PdfBytes*>(closure)->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    return CAIRO_STATUS_NO_MEMORY;
  }
  return CAIRO_STATUS_SUCCESS;
}

// The writer: a cairo PDF surface streaming into `bytes`, with one context
// for all its pages.
class PdfDocument {
 public:
  PdfDocument(PdfBytes& bytes, double width, double height)
      : surface_(cairo_pdf_surface_create_for_stream(append_bytes, &bytes, width, height)),
        cr_(cairo_create(surface_.get())) {
    init_page_context(cr_.get());
  }

  [[nodiscard]] cairo_t* cr() const { return cr_.get(); }
  void start_page(double width, double height) { cairo_pdf_surface_set_size(surface_.get(), width, height); }
  void finish_page() { cairo_show_page(cr_.get()); }
  // The first failure of the context or the surface, if any.
  [[nodiscard]] cairo_status_t status() const {
    const cairo_status_t s = cairo_status(cr_.get());
    return s != CAIRO_STATUS_SUCCESS ? s : cairo_surface_status(surface_.get());
  }
  // Writes the rest of the document; no drawing afterwards.
  cairo_status_t finish() {
    cairo_status_t s = status();
    cairo_surface_finish(surface_.get());
    return s != CAIRO_STATUS_SUCCESS ? s : cairo_surface_status(surface_.get());
  }

 private:
  renderer_core::CairoSurface surface_;
  renderer_core::CairoContext cr_;  // goes before the surface
};

void draw_background(const PdfPage& page, common::Color color) {
  cairo_t* cr = page.cr;
  cairo_identity_matrix(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, 0, 0, std::min(page.width, renderer_core::kSafeCoord),
                  std::min(page.height, renderer_core::kSafeCoord));
  const auto rgb = pdf_rgb(color);
  cairo_set_source_rgba(cr, rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0, pdf_opacity(color.a));
  cairo_fill(cr);
}

}  // namespace

common::Error pdf_serialization_error(cairo_status_t status) {
  return common::Error(std::string("PDF serialization error: ") + cairo_status_to_string(status));
}

common::Result<PdfBytes> render_pdf(renderer_core::RenderContext& render,
                                    std::span<const RenderScene* const> scenes) {
  // A document with a bad page is never made, so check them all first.
  for (const RenderScene* scene : scenes) {
    if (!page_side_ok(scene->width) || !page_side_ok(scene->height)) {
      return common::Error("invalid scene dimensions");
    }
  }

  PdfBytes bytes;
  // Declared before the document: the writer reads the cached pictures'
  // pixels until the document is finished.
  PdfImageCache images(render);
  const double first_w = scenes.empty() ? kBlankWidth : static_cast<float>(scenes[0]->width);
  const double first_h = scenes.empty() ? kBlankHeight : static_cast<float>(scenes[0]->height);
  PdfDocument doc(bytes, first_w, first_h);
  for (const RenderScene* scene : scenes) {
    // Pages go one after another: the layouts of the pages done give way to
    // the next ones once the layout cache is over its budget.
    const renderer_core::RenderFrame frame(render);
    const PdfPage page{doc.cr(), static_cast<float>(scene->width), static_cast<float>(scene->height)};
    doc.start_page(page.width, page.height);
    draw_background(page, scene->fill_color);
    draw_nodes_pdf(images, page, scene->children, Transform::identity(), 1.0f);
    // Code or a drawing whose module cannot be had fails the document.
    QM_TRY_VOID(images.take_failure());
    doc.finish_page();
    if (cairo_status_t s = doc.status(); s != CAIRO_STATUS_SUCCESS) return pdf_serialization_error(s);
  }
  if (cairo_status_t s = doc.finish(); s != CAIRO_STATUS_SUCCESS) return pdf_serialization_error(s);
  // A picture painted twice in one page or form is named once in its
  // resources (pdf_resources.hpp).
  blank_repeated_xobject_names(bytes);
  return bytes;
}

common::Result<PdfBytes> render_pdf(renderer_core::RenderContext& render,
                                    std::span<const RenderScene> scenes) {
  std::vector<const RenderScene*> refs;
  refs.reserve(scenes.size());
  for (const RenderScene& s : scenes) refs.push_back(&s);
  return render_pdf(render, std::span<const RenderScene* const>(refs));
}

}  // namespace renderer_pdf
