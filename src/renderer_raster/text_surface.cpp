#include "renderer_raster/text_surface.hpp"

#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "renderer_core/base/cairo_handle.hpp"
#include "renderer_core/base/thread_pools.hpp"
#include "renderer_core/text/glyph_pictures.hpp"
#include "renderer_raster/image_draw.hpp"
#include "renderer_raster/solid_source.hpp"

namespace renderer_raster {

namespace {

using renderer_core::CairoContext;
using renderer_core::CairoSurface;
using renderer_core::PathSegment;
using renderer_core::PathSegments;

// A coverage mask of one glyph path under one transform.
struct GlyphMask {
  PathSegments segments;  // the key, compared on every hit
  Transform m;
  double x0 = 0, y0 = 0;  // device position of the mask's top-left pixel
  int w = 0, h = 0, stride = 0;
  std::vector<unsigned char> coverage;
  pixman_image_t* image = nullptr;

  GlyphMask() = default;
  GlyphMask(const GlyphMask&) = delete;
  GlyphMask& operator=(const GlyphMask&) = delete;
  ~GlyphMask() {
    if (image) pixman_image_unref(image);
  }
};

// The thread's masks. Bounded: past the budget everything is dropped and
// the masks still in use come back at their next second sighting.
class GlyphMasks final : public renderer_core::ThreadPool {
 public:
  static constexpr std::size_t kMaxBytes = std::size_t{16} << 20;
  static constexpr std::size_t kMaxSeen = std::size_t{1} << 16;

  GlyphMasks() : ThreadPool(Emptied::on_its_thread) { join(); }
  ~GlyphMasks() override { leave(); }
  void empty() override {
    clear();
    scratch = std::make_unique<GlyphMask>();
  }

  // The coverage of a glyph seen once: rasterised, composited and dropped.
  std::unique_ptr<GlyphMask> scratch = std::make_unique<GlyphMask>();

  GlyphMask* find(std::uint64_t key, const PathSegments& segs, const Transform& m) {
    auto it = masks_.find(key);
    if (it == masks_.end()) return nullptr;
    GlyphMask& mask = *it->second;
    if (!(mask.m == m) || mask.segments != segs) return nullptr;
    return &mask;
  }
  // True from the second sighting of a key on.
  bool seen_before(std::uint64_t key) {
    if (seen_.size() >= kMaxSeen) seen_.clear();
    return !seen_.insert(key).second;
  }
  GlyphMask* add(std::uint64_t key, std::unique_ptr<GlyphMask> mask) {
    std::size_t size = mask->coverage.size() + mask->segments.size() * sizeof(PathSegment) + 128;
    if (bytes_ + size > kMaxBytes) clear();
    bytes_ += size;
    auto& slot = masks_[key];
    slot = std::move(mask);
    return slot.get();
  }
  void clear() {
    masks_.clear();
    seen_.clear();
    bytes_ = 0;
  }

 private:
  std::unordered_map<std::uint64_t, std::unique_ptr<GlyphMask>> masks_;
  std::unordered_set<std::uint64_t> seen_;
  std::size_t bytes_ = 0;
};

thread_local GlyphMasks t_masks;

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  return h * 0xFF51AFD7ED558CCDULL;
}

std::uint64_t mix_float(std::uint64_t h, float a, float b) {
  std::uint32_t x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  return mix(h, (static_cast<std::uint64_t>(x) << 32) | y);
}

// Hashes the segments' values (never their storage bytes: the unused part of
// a variant holds nothing defined).
std::uint64_t mask_key(const PathSegments& segs, const Transform& m) {
  namespace seg = renderer_core::seg;
  std::uint64_t h = mix(0x243F6A8885A308D3ULL, segs.size());
  for (const PathSegment& s : segs) {
    h = mix(h, s.index());
    if (const auto* v = std::get_if<seg::MoveTo>(&s)) {
      h = mix_float(h, v->p.x, v->p.y);
    } else if (const auto* l = std::get_if<seg::LineTo>(&s)) {
      h = mix_float(h, l->p.x, l->p.y);
    } else if (const auto* q = std::get_if<seg::QuadTo>(&s)) {
      h = mix_float(mix_float(h, q->c.x, q->c.y), q->p.x, q->p.y);
    } else if (const auto* c = std::get_if<seg::CubicTo>(&s)) {
      h = mix_float(mix_float(mix_float(h, c->c1.x, c->c1.y), c->c2.x, c->c2.y), c->p.x, c->p.y);
    }
  }
  h = mix_float(h, m.sx, m.ky);
  h = mix_float(h, m.kx, m.sy);
  return mix_float(h, m.tx, m.ty);
}

// As cairo turns a colour channel into its 16-bit source.
std::uint16_t to_short(double v) {
  return static_cast<std::uint16_t>(v * 65535.0 + 0.5);
}

}  // namespace

RasterTextSurface::RasterTextSurface(renderer_core::RenderContext& render, const Canvas& canvas,
                                     const Transform& m)
    : render_(render), canvas_(canvas), m_(m) {
  cairo_surface_t* target = cairo_get_target(canvas.cr);
  if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(target) != CAIRO_FORMAT_ARGB32) {
    return;
  }
  cairo_surface_flush(target);
  unsigned char* data = cairo_image_surface_get_data(target);
  if (!data) return;
  target_ = pixman_image_create_bits(
      PIXMAN_a8r8g8b8, cairo_image_surface_get_width(target), cairo_image_surface_get_height(target),
      reinterpret_cast<std::uint32_t*>(data), cairo_image_surface_get_stride(target));
  cairo_surface_get_device_offset(target, &offset_x_, &offset_y_);
}

RasterTextSurface::~RasterTextSurface() {
  if (pixman_drew_) cairo_surface_mark_dirty(cairo_get_target(canvas_.cr));
  if (solid_) pixman_image_unref(solid_);
  if (target_) pixman_image_unref(target_);
}

void RasterTextSurface::hand_to_cairo() {
  if (pixman_drew_) {
    cairo_surface_mark_dirty(cairo_get_target(canvas_.cr));
    pixman_drew_ = false;
  }
}

void RasterTextSurface::fill_with_cairo(const renderer_core::Color& color, float opacity) {
  hand_to_cairo();
  fill_path(canvas_, shape_, m_, color, opacity);
  cairo_surface_flush(cairo_get_target(canvas_.cr));
}

namespace {

// Where the thread rasterises glyph coverage: one A8 surface as large as
// any mask, with a context on it, kept for the thread's life. A glyph then
// costs no surface and no context of its own: cairo keeps freed contexts
// (and the solid patterns a new context's source takes) in pools shared by
// the whole process, and making and dropping them for every glyph had the
// drawing threads queue on those pools.
class MaskCanvas final : public renderer_core::ThreadPool {
 public:
  MaskCanvas() : ThreadPool(Emptied::on_its_thread) { join(); }
  ~MaskCanvas() override { leave(); }
  void empty() override {
    cr_.reset();
    surface_.reset();
    data_ = nullptr;
    stride_ = 0;
  }

  static constexpr int kSide = RasterTextSurface::kMaxMaskSide;

  // The context, ready to fill a path in device coordinates onto the w x h
  // box whose top-left pixel is at device (x0, y0): the box's pixels are
  // clear, and the context maps device coordinates onto the box by the
  // whole-pixel offset a surface's device offset would apply. Null when
  // cairo cannot make its objects.
  cairo_t* begin(double x0, double y0, int w, int h) {
    if (!cr_ && !make()) return nullptr;
    cairo_surface_flush(surface_.get());
    for (int y = 0; y < h; ++y) std::memset(data_ + static_cast<std::ptrdiff_t>(y) * stride_, 0, w);
    cairo_surface_mark_dirty(surface_.get());
    cairo_identity_matrix(cr_.get());
    cairo_translate(cr_.get(), -x0, -y0);
    return cr_.get();
  }

  // Copies the box's coverage out after a fill; false (and a fresh canvas
  // next time) when the fill failed.
  bool finish(int w, int h, unsigned char* out, int out_stride) {
    const bool ok = cairo_status(cr_.get()) == CAIRO_STATUS_SUCCESS;
    if (!ok) {
      cr_.reset();
      surface_.reset();
      return false;
    }
    cairo_surface_flush(surface_.get());
    for (int y = 0; y < h; ++y) {
      std::memcpy(out + static_cast<std::ptrdiff_t>(y) * out_stride,
                  data_ + static_cast<std::ptrdiff_t>(y) * stride_, static_cast<std::size_t>(w));
    }
    return true;
  }

 private:
  bool make() {
    CairoSurface s(cairo_image_surface_create(CAIRO_FORMAT_A8, kSide, kSide));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return false;
    CairoContext cr(cairo_create(s.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return false;
    init_context(cr.get());
    set_solid_source(cr.get(), {0, 0, 0, 1});
    data_ = cairo_image_surface_get_data(s.get());
    stride_ = cairo_image_surface_get_stride(s.get());
    surface_ = std::move(s);
    cr_ = std::move(cr);
    return true;
  }

  CairoSurface surface_;
  CairoContext cr_;
  unsigned char* data_ = nullptr;
  int stride_ = 0;
};

thread_local MaskCanvas t_mask_canvas;

// Rasterises the path (already in `shape`) under `m` into `mask`'s coverage
// over the device box (x0, y0, w, h). False when cairo or pixman fails.
bool rasterise(const ShapePath& shape, const Transform& m, double x0, double y0, int w, int h,
               GlyphMask& mask) {
  if (mask.image) {
    pixman_image_unref(mask.image);
    mask.image = nullptr;
  }
  mask.x0 = x0;
  mask.y0 = y0;
  mask.w = w;
  mask.h = h;
  mask.stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, w);
  mask.coverage.resize(static_cast<std::size_t>(mask.stride) * static_cast<std::size_t>(h));
  // The device coordinates of a fill on the canvas, moved onto the mask by
  // a whole-pixel offset: the edges lie where they would on the canvas
  // relative to the pixel grid.
  cairo_t* mc = t_mask_canvas.begin(x0, y0, w, h);
  if (!mc) return false;
  shape.emit_device(mc, m);
  cairo_fill(mc);
  if (!t_mask_canvas.finish(w, h, mask.coverage.data(), mask.stride)) return false;
  mask.image = pixman_image_create_bits(PIXMAN_a8, w, h,
                                        reinterpret_cast<std::uint32_t*>(mask.coverage.data()), mask.stride);
  return mask.image != nullptr;
}

}  // namespace

void RasterTextSurface::fill_glyph(const renderer_core::GlyphPath& path, const renderer_core::Color& color,
                                   float opacity) {
  renderer_core::Color paint = usable_color(color);
  paint.a = paint_alpha(paint.a, opacity);
  if (paint.a == 0) return;
  // Every glyph that may be masked is drawn through a coverage mask, the
  // first time too: a glyph's pixels must not depend on whether this thread
  // has drawn it before (and so on the thread count of a render). A mask
  // exists only for a path and transform that passed every check below, so
  // a hit needs neither the path built again nor its bounds.
  const std::uint64_t key = target_ ? mask_key(path.segments, m_) : 0;
  GlyphMask* mask = target_ ? t_masks.find(key, path.segments, m_) : nullptr;
  if (!mask) {
    shape_.clear();
    shape_.add_segments(path.segments);
    Bounds local;
    if (!shape_.drawable(&local) || !fill_wanted(local)) return;
    if (!m_.is_invertible()) return;  // a singular transform leaves no area to fill
    Bounds dev;
    if (!target_ || !shape_.device_bounds(m_, dev)) {
      fill_with_cairo(color, opacity);
      return;
    }
    // The glyph's device box, a pixel wider all round for anti-aliasing.
    const double bx0 = std::floor(dev.left) - 1, by0 = std::floor(dev.top) - 1;
    const double bx1 = std::ceil(dev.right) + 1, by1 = std::ceil(dev.bottom) + 1;
    if (!(bx1 - bx0 <= kMaxMaskSide) || !(by1 - by0 <= kMaxMaskSide)) {
      fill_with_cairo(color, opacity);
      return;
    }
    if (!(std::min<double>(bx1, canvas_.x1) > std::max<double>(bx0, canvas_.x0)) ||
        !(std::min<double>(by1, canvas_.y1) > std::max<double>(by0, canvas_.y0))) {
      return;  // wholly off this canvas
    }
    const int w = static_cast<int>(bx1 - bx0), h = static_cast<int>(by1 - by0);
    if (t_masks.seen_before(key)) {
      auto made = std::make_unique<GlyphMask>();
      if (!rasterise(shape_, m_, bx0, by0, w, h, *made)) {
        fill_with_cairo(color, opacity);
        return;
      }
      made->segments = path.segments;
      made->m = m_;
      mask = t_masks.add(key, std::move(made));
    } else {
      if (!rasterise(shape_, m_, bx0, by0, w, h, *t_masks.scratch)) {
        fill_with_cairo(color, opacity);
        return;
      }
      mask = t_masks.scratch.get();
    }
  }

  // The part of the mask's box on this canvas.
  const double cx0 = std::max<double>(mask->x0, canvas_.x0), cy0 = std::max<double>(mask->y0, canvas_.y0);
  const double cx1 = std::min<double>(mask->x0 + mask->w, canvas_.x1);
  const double cy1 = std::min<double>(mask->y0 + mask->h, canvas_.y1);
  if (!(cx1 > cx0) || !(cy1 > cy0)) return;
  if (!solid_ || !(paint == solid_color_)) {
    if (solid_) pixman_image_unref(solid_);
    pixman_color_t c{to_short(paint.r * paint.a), to_short(paint.g * paint.a), to_short(paint.b * paint.a),
                     to_short(paint.a)};
    solid_ = pixman_image_create_solid_fill(&c);
    solid_color_ = paint;
  }
  pixman_image_composite32(PIXMAN_OP_OVER, solid_, mask->image, target_, 0, 0,
                           static_cast<int>(cx0 - mask->x0), static_cast<int>(cy0 - mask->y0),
                           static_cast<int>(cx0 + offset_x_), static_cast<int>(cy0 + offset_y_),
                           static_cast<int>(cx1 - cx0), static_cast<int>(cy1 - cy0));
  pixman_drew_ = true;
}

void RasterTextSurface::stroke_glyph(const renderer_core::GlyphPath& path, const renderer_core::Color& color,
                                     float width, float opacity) {
  hand_to_cairo();
  shape_.clear();
  shape_.add_segments(path.segments);
  stroke_path(canvas_, shape_, m_, color, width, opacity);
  cairo_surface_flush(cairo_get_target(canvas_.cr));
}

void RasterTextSurface::draw_glyph_picture(const renderer_core::GlyphPicture& picture, float dy,
                                           const renderer_core::Color& fill, float opacity) {
  const float alpha = paint_alpha(usable_color(fill).a, opacity);
  if (alpha == 0) return;
  const renderer_core::GlyphPixelsRef decoded = render_.glyph_pictures().pixels(picture.png);
  if (!decoded) return;
  const renderer_core::ImagePixmap& pixels = *decoded;
  const Transform t = m_ * Transform::translate(picture.x, picture.y + dy) *
                      Transform::scale(picture.width / static_cast<float>(pixels.width),
                                       picture.height / static_cast<float>(pixels.height));
  if (!t.is_invertible()) return;
  hand_to_cairo();
  paint_pixmap(canvas_, pixels, t, CAIRO_FILTER_GOOD, alpha);
  cairo_surface_flush(cairo_get_target(canvas_.cr));
}

}  // namespace renderer_raster
