#include "renderer_pdf/image_draw.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "common/log.hpp"
#include "renderer_core/base/cairo_handle.hpp"
#include "renderer_core/font_resources.hpp"
#include "renderer_core/image/svg_fonts.hpp"
#include "renderer_core/image/svg_links.hpp"
#include "renderer_core/render_context.hpp"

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
  for (auto& [key, stored] : images_) {
    cairo_surface_destroy(stored.picture.image);
    if (stored.picture.mask) cairo_surface_destroy(stored.picture.mask);
  }
}

namespace {

cairo_surface_t* checked(cairo_surface_t* s) {
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) return s;
  cairo_surface_destroy(s);
  return nullptr;
}

bool opaque(const ImagePixmap& pixmap) {
  for (std::uint32_t y = 0; y < pixmap.height; ++y) {
    for (std::uint32_t x = 0; x < pixmap.width; ++x) {
      if (pixmap.word(x, y) < 0xff000000u) return false;
    }
  }
  return true;
}

// The straight colours (each byte trunc(min(c · 255/a, 255)) in 32-bit
// floats; (0, 0, 0) where a is 0) and the alphas of a premultiplied picture,
// as an opaque colour image and an alpha image. cairo un-premultiplies an
// ARGB32 image itself, but it rounds, so (100, 50, 25, 128) would become
// (199, 100, 50) instead of (199, 99, 49).
PdfPicture straight_picture(const ImagePixmap& pixmap) {
  const int w = static_cast<int>(pixmap.width), h = static_cast<int>(pixmap.height);
  cairo_surface_t* rgb = checked(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h));
  cairo_surface_t* alpha = checked(cairo_image_surface_create(CAIRO_FORMAT_A8, w, h));
  if (!rgb || !alpha) {
    if (rgb) cairo_surface_destroy(rgb);
    if (alpha) cairo_surface_destroy(alpha);
    return {};
  }
  cairo_surface_flush(rgb);
  cairo_surface_flush(alpha);
  unsigned char* rgb_data = cairo_image_surface_get_data(rgb);
  unsigned char* alpha_data = cairo_image_surface_get_data(alpha);
  const int rgb_stride = cairo_image_surface_get_stride(rgb);
  const int alpha_stride = cairo_image_surface_get_stride(alpha);
  auto straight = [](std::uint32_t c, float k) {
    return static_cast<std::uint32_t>(std::min(static_cast<float>(c) * k, 255.0f));
  };
  for (std::uint32_t y = 0; y < pixmap.height; ++y) {
    auto* rgb_row = reinterpret_cast<std::uint32_t*>(rgb_data + std::size_t{y} * rgb_stride);
    unsigned char* alpha_row = alpha_data + std::size_t{y} * alpha_stride;
    for (std::uint32_t x = 0; x < pixmap.width; ++x) {
      const std::uint32_t word = pixmap.word(x, y);
      const std::uint32_t a = word >> 24;
      alpha_row[x] = static_cast<unsigned char>(a);
      if (a == 0) {
        rgb_row[x] = 0;
        continue;
      }
      const float k = 255.0f / static_cast<float>(a);
      rgb_row[x] = straight((word >> 16) & 0xff, k) << 16 | straight((word >> 8) & 0xff, k) << 8 |
                   straight(word & 0xff, k);
    }
  }
  cairo_surface_mark_dirty(rgb);
  cairo_surface_mark_dirty(alpha);
  return {rgb, alpha};
}

}  // namespace

namespace {

// The picture for the writer, made from the pixels; `owner` is kept only
// where the writer reads the pixels in place.
PdfPicture writer_picture(const ImagePixmap& pixmap, std::shared_ptr<const void>& owner) {
  if (pixmap.width == 0 || pixmap.height == 0 || pixmap.width > kMaxImageSide ||
      pixmap.height > kMaxImageSide || pixmap.data.size() < pixmap.stride() * pixmap.height) {
    return {};
  }
  PdfPicture picture;
  if (opaque(pixmap)) {
    // Opaque pixels are their own straight colours: cairo reads the words
    // in place and stores them without a mask.
    picture.image = checked(cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(pixmap.data.data()), CAIRO_FORMAT_ARGB32, static_cast<int>(pixmap.width),
        static_cast<int>(pixmap.height), static_cast<int>(pixmap.stride())));
    if (!picture.image) return {};
  } else {
    picture = straight_picture(pixmap);
    if (!picture.image) return {};
    owner = nullptr;  // the surfaces hold copies
  }
  picture.width = pixmap.width;
  picture.height = pixmap.height;
  return picture;
}

// The bytes a picture holds: the pixels read in place, or the colour and
// alpha copies.
std::size_t picture_bytes(const PdfPicture& p) {
  return std::size_t{p.width} * p.height * (p.mask ? 5 : 4);
}

// The picture at most `side` pixels a side, premultiplied as it was.
std::optional<ImagePixmap> reduced(const ImagePixmap& pixmap, std::uint32_t side) {
  const double f = static_cast<double>(side) / std::max(pixmap.width, pixmap.height);
  ImagePixmap out;
  out.width = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(pixmap.width * f)));
  out.height = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(pixmap.height * f)));
  out.data.assign(out.stride() * out.height, 0);
  const renderer_core::CairoSurface source(cairo_image_surface_create_for_data(
      const_cast<unsigned char*>(pixmap.data.data()), CAIRO_FORMAT_ARGB32, static_cast<int>(pixmap.width),
      static_cast<int>(pixmap.height), static_cast<int>(pixmap.stride())));
  const renderer_core::CairoSurface target(
      cairo_image_surface_create_for_data(out.data.data(), CAIRO_FORMAT_ARGB32, static_cast<int>(out.width),
                                          static_cast<int>(out.height), static_cast<int>(out.stride())));
  if (cairo_surface_status(source.get()) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_status(target.get()) != CAIRO_STATUS_SUCCESS) {
    return std::nullopt;
  }
  {
    const renderer_core::CairoContext cr(cairo_create(target.get()));
    cairo_scale(cr.get(), static_cast<double>(out.width) / pixmap.width,
                static_cast<double>(out.height) / pixmap.height);
    cairo_set_source_surface(cr.get(), source.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr.get());
  }
  cairo_surface_flush(target.get());
  return out;
}

}  // namespace

PdfPicture PdfImageCache::image(std::string_view key, const ImagePixmap& pixmap,
                                std::shared_ptr<const void> owner) {
  if (auto it = images_.find(key); it != images_.end()) return it->second.picture;
  PdfPicture picture = writer_picture(pixmap, owner);
  if (!picture.image) return {};
  images_.emplace(std::string(key), Stored{picture, std::move(owner)});
  return picture;
}

PdfPicture PdfImageCache::glyph_image(const renderer_core::GlyphPngRef& png) {
  if (!png || png->bytes().empty()) return {};
  // The PNG's address names the picture in the document: the entry keeps
  // the PNG, and so its address, in use.
  char key[2 + sizeof(void*)] = {'\0', 'g'};
  const void* address = png->bytes().data();
  std::memcpy(key + 2, &address, sizeof address);
  const std::string_view k(key, sizeof key);
  if (auto it = images_.find(k); it != images_.end()) return it->second.picture;
  renderer_core::GlyphPixelsRef pixels = render_.glyph_pictures().pixels(png);
  if (!pixels) return {};
  const ImagePixmap* use = pixels.get();
  std::shared_ptr<const void> owner;
  const std::size_t full = std::size_t{pixels->width} * pixels->height * 5;
  if (glyph_bytes_ + full > kGlyphBytes && std::max(pixels->width, pixels->height) > kReducedGlyphSide) {
    auto small = reduced(*pixels, kReducedGlyphSide);
    if (!small) return {};
    auto held = std::make_shared<const ImagePixmap>(std::move(*small));
    use = held.get();
    owner = std::make_shared<std::pair<renderer_core::GlyphPngRef, std::shared_ptr<const ImagePixmap>>>(
        png, std::move(held));
  } else {
    owner =
        std::make_shared<std::pair<renderer_core::GlyphPngRef, renderer_core::GlyphPixelsRef>>(png, pixels);
  }
  PdfPicture picture = writer_picture(*use, owner);
  if (!picture.image) return {};
  glyph_bytes_ += picture_bytes(picture);
  // Without the pixels when the writer does not read them in place; the PNG
  // stays for the key.
  if (!owner) owner = png;
  images_.emplace(std::string(k), Stored{picture, std::move(owner)});
  return picture;
}

namespace {

common::Result<std::shared_ptr<const renderer_core::SvgDrawing>> parse_svg(
    svg_renderer::Library& library, renderer_core::FontResources& fonts,
    std::span<const std::uint8_t> bytes) {
  auto parsed = renderer_core::SvgDrawing::parse(library, bytes, fonts.svg_config());
  if (!parsed) {
    // librsvg ends some messages with a line break; the event is one line.
    std::string_view reason = parsed.error().message;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) {
      reason.remove_suffix(1);
    }
    QM_WARN(kTarget, "SVG re-parse for PDF failed: " + std::string(reason));
  }
  return parsed;
}

}  // namespace

std::shared_ptr<const renderer_core::SvgDrawing> PdfImageCache::svg(
    const std::shared_ptr<const std::vector<std::uint8_t>>& source) {
  if (!source) return nullptr;
  if (auto it = drawings_.find(source.get()); it != drawings_.end()) return it->second.drawing;
  // A drawing to parse again was parsed with the context's library.
  svg_renderer::Library* library = render_.try_svg();
  if (!library) return nullptr;
  auto parsed = parse_svg(*library, render_.fonts(), *source);
  if (!parsed) return nullptr;
  drawings_.emplace(source.get(), Parsed{source, *parsed});
  return *parsed;
}

std::shared_ptr<const renderer_core::SvgDrawing> PdfImageCache::svg_in_group(
    const std::shared_ptr<const std::vector<std::uint8_t>>& source) {
  if (auto it = drawings_in_groups_.find(source.get()); it != drawings_in_groups_.end()) {
    return it->second.drawing;
  }
  auto drawing = svg(source);
  if (!drawing) return nullptr;
  auto xml = renderer_core::svg_document_bytes(*source);
  if (xml) {
    if (auto unlinked = renderer_core::svg_without_links(**xml)) {
      auto parsed = parse_svg(drawing->library(), render_.fonts(), *unlinked);
      if (!parsed) return nullptr;
      drawing = *parsed;
    }
  }
  drawings_in_groups_.emplace(source.get(), Parsed{source, drawing});
  return drawing;
}

bool PdfImageCache::svg_has_links(const std::shared_ptr<const std::vector<std::uint8_t>>& source) {
  if (auto it = links_.find(source.get()); it != links_.end()) return it->second.second;
  auto xml = renderer_core::svg_document_bytes(*source);
  const bool links = xml && renderer_core::svg_without_links(**xml).has_value();
  links_.emplace(source.get(), std::make_pair(source, links));
  return links;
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
  if (!placement_ok(placement) || pdf_opacity(v) == 0) return;
  draw_picture_pdf(page, cache.image(key, pixmap, std::move(owner)), placement, m, v);
}

void draw_picture_pdf(const PdfPage& page, const PdfPicture& picture, const Placement& placement,
                      const Transform& m, float v) {
  if (!placement_ok(placement)) return;
  const float opacity = pdf_opacity(v);
  if (opacity == 0 || !picture.image) return;
  const Transform t = m * Transform::translate(placement.x, placement.y) *
                      Transform::scale(placement.width / static_cast<float>(picture.width),
                                       placement.height / static_cast<float>(picture.height));
  cairo_t* cr = page.cr;
  cairo_save(cr);
  if (set_cairo_matrix(cr, t)) {
    const bool group = needs_group(v);
    // A colour image under an alpha image of the same size and place is
    // stored as one image with a soft mask; with an opacity it goes
    // through a group, as the mask leaves no room for a second alpha.
    if (group && picture.mask) cairo_push_group(cr);
    cairo_set_source_surface(cr, picture.image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    if (picture.mask) {
      cairo_mask_surface(cr, picture.mask, 0, 0);
    } else if (group) {
      // One picture needs no group of its own: painting it with a constant
      // opacity shows the same.
      cairo_paint_with_alpha(cr, opacity);
    } else {
      cairo_paint(cr);
    }
    if (group && picture.mask) {
      cairo_pop_group_to_source(cr);
      cairo_paint_with_alpha(cr, opacity);
    }
  }
  cairo_restore(cr);
}

void draw_svg_pdf(PdfImageCache& cache, const PdfPage& page, const content::Svg& svg,
                  const Placement& placement, const Transform& m, float v) {
  const bool group = needs_group(v);
  auto shown = [&](std::shared_ptr<const renderer_core::SvgDrawing> d) {
    if (d && svg.tree && svg.tree->elements()) {
      d = renderer_core::SvgDrawing::showing_elements(*d, svg.tree->elements());
    }
    return d;
  };
  auto drawing = shown(group ? cache.svg_in_group(svg.source) : cache.svg(svg.source));
  if (!drawing || !placement_ok(placement)) return;
  const float opacity = pdf_opacity(v);
  if (opacity == 0 || !(drawing->width() > 0) || !(drawing->height() > 0)) return;
  const Transform t =
      m * Transform::translate(placement.x, placement.y) *
      Transform::scale(placement.width / drawing->width(), placement.height / drawing->height());
  if (!t.is_invertible()) return;
  cairo_t* cr = page.cr;
  cairo_save(cr);
  cairo_identity_matrix(cr);
  if (group) cairo_push_group(cr);
  set_cairo_matrix(cr, t);
  const renderer_core::SvgRoute route = drawing->route(cr, cache.render().budgets().svg_picture_pixels);
  // A route through a group of the page takes the drawing without its
  // links, as an opacity group does.
  if (!group && route.through_group() && cache.svg_has_links(svg.source)) {
    drawing = shown(cache.svg_in_group(svg.source));
  }
  // cairo 1.16 names, for each link, a structure element that it writes
  // only when the page has a structure of its own: without one the
  // document's cross-reference points at an object that is not there. A
  // drawing with links (drawn only outside a group) is therefore one
  // figure of the page's structure.
  const bool figure = drawing && !group && !route.through_group() && cache.svg_has_links(svg.source);
  if (figure) cairo_tag_begin(cr, "Figure", "");
  // Nothing of it beyond its picture: a viewer draws what librsvg hands
  // the page wherever it lies, so only a drawing that keeps clear of its
  // canvas's edges goes without a clip.
  if (drawing) drawing->render(cr, route, !drawing->keeps_inside_canvas());
  if (figure) cairo_tag_end(cr, "Figure");
  if (group) {
    cairo_identity_matrix(cr);
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, opacity);
  }
  cairo_restore(cr);
}

common::Status draw_image_node_pdf(PdfImageCache& cache, const PdfPage& page,
                                   const renderer_core::node::Image& image, const Transform& n, float o) {
  QM_TRY(const ImageRef entry, cache.render().images().load(image.path.view()));
  if (!entry) return {};
  const auto fit = renderer_core::image_fit(static_cast<float>(image.width), static_cast<float>(image.height),
                                            entry->width, entry->height, image.keep_aspect);
  if (!fit) return {};
  const float a = static_cast<float>(image.alpha) * o;
  const Placement base = base_placement(*fit, entry->width, entry->height);

  if (const auto* raster = std::get_if<content::Raster>(&entry->content)) {
    draw_image_pdf(cache, page, image.path.view(), raster->pixmap, entry, base, n, a);
  } else if (const auto* svg = std::get_if<content::Svg>(&entry->content)) {
    if (const auto* labels = renderer_core::svg_layers_to_draw(image, *entry)) {
      renderer_core::for_each_svg_layer(
          cache.render().images(), image, *labels, a,
          [&](const content::Svg& layer_svg, const renderer_core::LayerDraw& layer) {
            if (!layer_svg.source) return;
            draw_svg_pdf(cache, page, layer_svg, base, n * Transform::translate(layer.dx, layer.dy),
                         layer.opacity);
          });
    } else {
      draw_svg_pdf(cache, page, *svg, base, n, a);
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
  return {};
}

}  // namespace renderer_pdf
