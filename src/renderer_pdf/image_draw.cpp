#include "renderer_pdf/image_draw.hpp"

#include <cmath>

#include "common/log.hpp"
#include "renderer_core/image/svg_fonts.hpp"

namespace renderer_pdf {

namespace {

using renderer_core::ImageFit;
using renderer_core::ImagePixmap;
using renderer_core::ImageRef;
namespace content = renderer_core::image_content;

constexpr const char* kTarget = "renderer_pdf";
// cairo's largest image side.
constexpr std::uint32_t kMaxImageSide = 32767;

bool placement_ok(const Placement& p) {
  return std::isfinite(p.width) && std::isfinite(p.height) && p.width > 0 && p.height > 0;
}

// Opacities this close to 1 need no group.
bool needs_group(float v) {
  return std::fabs(v - 1.0f) > 0.0001f;
}

Placement base_placement(const ImageFit& fit, float natural_w, float natural_h) {
  return {fit.offset_x, fit.offset_y, natural_w * fit.scale_x, natural_h * fit.scale_y};
}

}  // namespace

PdfImageCache::~PdfImageCache() {
  for (auto& [key, stored] : images_) cairo_surface_destroy(stored.image);
}

cairo_surface_t* PdfImageCache::image(std::string_view key, const ImagePixmap& pixmap,
                                      std::shared_ptr<const void> owner) {
  if (auto it = images_.find(key); it != images_.end()) return it->second.image;
  if (pixmap.width == 0 || pixmap.height == 0 || pixmap.width > kMaxImageSide ||
      pixmap.height > kMaxImageSide || pixmap.data.size() < pixmap.stride() * pixmap.height) {
    return nullptr;
  }
  // The pixels are already premultiplied ARGB32 words, as cairo takes them;
  // the writer stores them as colour plus soft mask. cairo only reads them.
  cairo_surface_t* s = cairo_image_surface_create_for_data(
      const_cast<unsigned char*>(pixmap.data.data()), CAIRO_FORMAT_ARGB32, static_cast<int>(pixmap.width),
      static_cast<int>(pixmap.height), static_cast<int>(pixmap.stride()));
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  images_.emplace(std::string(key), Stored{s, std::move(owner)});
  return s;
}

std::shared_ptr<const renderer_core::SvgDrawing> PdfImageCache::svg(
    const std::shared_ptr<const std::vector<std::uint8_t>>& source) {
  if (!source) return nullptr;
  if (auto it = drawings_.find(source.get()); it != drawings_.end()) return it->second.drawing;
  auto parsed = renderer_core::SvgDrawing::parse(*source, renderer_core::current_svg_font_config());
  if (!parsed) {
    // librsvg ends some messages with a line break; the event is one line.
    std::string_view reason = parsed.error().message;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) {
      reason.remove_suffix(1);
    }
    QM_WARN(kTarget, "SVG re-parse for PDF failed: " + std::string(reason));
    return nullptr;
  }
  drawings_.emplace(source.get(), Parsed{source, *parsed});
  return *parsed;
}

std::string ora_layer_key(std::string_view path, std::size_t index, std::string_view name) {
  // The index keeps layers apart that share a name (or have none).
  std::string key(path);
  key.push_back('\0');
  key += "ora";
  key.push_back('\0');
  key += std::to_string(index);
  key.push_back('\0');
  key.append(name);
  return key;
}

void draw_image_pdf(PdfImageCache& cache, const PdfPage& page, std::string_view key,
                    const ImagePixmap& pixmap, std::shared_ptr<const void> owner, const Placement& placement,
                    const Transform& m, float v) {
  if (!placement_ok(placement)) return;
  const float opacity = pdf_opacity(v);
  if (opacity == 0) return;
  cairo_surface_t* img = cache.image(key, pixmap, std::move(owner));
  if (!img) return;
  const Transform t = m * Transform::translate(placement.x, placement.y) *
                      Transform::scale(placement.width / static_cast<float>(pixmap.width),
                                       placement.height / static_cast<float>(pixmap.height));
  cairo_t* cr = page.cr;
  cairo_save(cr);
  if (set_cairo_matrix(cr, t)) {
    cairo_set_source_surface(cr, img, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    // One picture needs no group of its own: painting it with a constant
    // opacity shows the same.
    if (needs_group(v)) {
      cairo_paint_with_alpha(cr, opacity);
    } else {
      cairo_paint(cr);
    }
  }
  cairo_restore(cr);
}

void draw_svg_pdf(PdfImageCache& cache, const PdfPage& page,
                  const std::shared_ptr<const std::vector<std::uint8_t>>& source, const Placement& placement,
                  const Transform& m, float v) {
  const auto drawing = cache.svg(source);
  if (!drawing || !placement_ok(placement)) return;
  const float opacity = pdf_opacity(v);
  if (opacity == 0 || !(drawing->width() > 0) || !(drawing->height() > 0)) return;
  const Transform t =
      m * Transform::translate(placement.x, placement.y) *
      Transform::scale(placement.width / drawing->width(), placement.height / drawing->height());
  if (!t.is_invertible()) return;
  cairo_t* cr = page.cr;
  const bool group = needs_group(v);
  cairo_save(cr);
  cairo_identity_matrix(cr);
  if (group) cairo_push_group(cr);
  set_cairo_matrix(cr, t);
  drawing->render(cr);
  if (group) {
    cairo_identity_matrix(cr);
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, opacity);
  }
  cairo_restore(cr);
}

void draw_image_node_pdf(PdfImageCache& cache, const PdfPage& page, const renderer_core::node::Image& image,
                         const Transform& n, float o) {
  const ImageRef entry = renderer_core::load_image(image.path.view());
  if (!entry) return;
  const auto fit = renderer_core::image_fit(static_cast<float>(image.width), static_cast<float>(image.height),
                                            entry->width, entry->height, image.keep_aspect);
  if (!fit) return;
  const float a = static_cast<float>(image.alpha) * o;
  const Placement base = base_placement(*fit, entry->width, entry->height);

  if (const auto* raster = std::get_if<content::Raster>(&entry->content)) {
    draw_image_pdf(cache, page, image.path.view(), raster->pixmap, entry, base, n, a);
  } else if (const auto* svg = std::get_if<content::Svg>(&entry->content)) {
    if (const auto* labels = renderer_core::svg_layers_to_draw(image, *entry)) {
      renderer_core::for_each_svg_layer(
          image, *labels, a, [&](const content::Svg& layer_svg, const renderer_core::LayerDraw& layer) {
            if (!layer_svg.source) return;
            draw_svg_pdf(cache, page, layer_svg.source, base, n * Transform::translate(layer.dx, layer.dy),
                         layer.opacity);
          });
    } else {
      draw_svg_pdf(cache, page, svg->source, base, n, a);
    }
  } else if (const auto* ora = std::get_if<content::OpenRaster>(&entry->content)) {
    renderer_core::for_each_ora_layer(
        image, *entry, *ora, a, [&](std::size_t i, const renderer_core::LayerDraw& layer) {
          const renderer_core::OraLayer& l = ora->layers[i];
          const Placement p{fit->offset_x + static_cast<float>(l.x) * fit->scale_x + layer.dx,
                            fit->offset_y + static_cast<float>(l.y) * fit->scale_y + layer.dy,
                            static_cast<float>(l.pixmap.width) * fit->scale_x,
                            static_cast<float>(l.pixmap.height) * fit->scale_y};
          draw_image_pdf(cache, page, ora_layer_key(image.path.view(), i, l.name.view()), l.pixmap, entry, p,
                         n, layer.opacity);
        });
  }
}

}  // namespace renderer_pdf
