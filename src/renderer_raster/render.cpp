#include "renderer_raster/render.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <vector>

#include "renderer_core/base/cairo_handle.hpp"
#include "renderer_core/draw/draw_order.hpp"
#include "renderer_core/draw/group_clip.hpp"
#include "renderer_core/draw/paint_rules.hpp"
#include "renderer_core/draw/trim_path.hpp"
#include "renderer_core/render_context.hpp"
#include "renderer_core/scene/transform.hpp"
#include "renderer_raster/canvas.hpp"
#include "renderer_raster/image_draw.hpp"
#include "renderer_raster/paint.hpp"
#include "renderer_raster/solid_source.hpp"
#include "renderer_raster/text_node.hpp"
#include "renderer_raster/word_fill.hpp"

namespace renderer_raster {

using common::Color;
using common::Error;
using namespace renderer_core;

namespace {

// A row of 4 * width bytes must fit a signed 32-bit length.
constexpr std::uint32_t kMaxRowPixels = 536870911;

std::uint32_t saturate_u32(float v) {
  if (!(v > 0)) return 0;  // negative and NaN
  if (v >= 4294967295.0f) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

std::uint8_t unit_byte(float v) {
  float b = v * 255.0f + 0.5f;
  if (!(b > 0)) return 0;
  if (b >= 255) return 255;
  return static_cast<std::uint8_t>(b);
}

// The premultiplied 8-bit word of a solid colour (opaque black when the
// colour is not usable).
std::uint32_t premultiplied_word(Color c) {
  c = usable_color(c);
  if (c.a != 1) {
    c.r *= c.a;
    c.g *= c.a;
    c.b *= c.a;
  }
  return rgba_to_word({unit_byte(c.r), unit_byte(c.g), unit_byte(c.b), unit_byte(c.a)});
}

class Renderer {
 public:
  explicit Renderer(RenderContext& render) : render_(render) {}

  void draw_nodes(const Canvas& canvas, const std::vector<RenderNode>& nodes, const Transform& t, float o) {
    // One order buffer per group depth, kept for the whole frame; a deque
    // leaves the outer levels' buffers in place while a deeper one is added.
    if (depth_ == orders_.size()) orders_.emplace_back();
    std::vector<std::uint32_t>& order = orders_[depth_];
    draw_order(nodes, order);
    ++depth_;
    for (std::uint32_t i : order) draw_node(canvas, nodes[i], t, o);
    --depth_;
  }

  // The first failure of a node drawn (a module that could not be had);
  // the other nodes are drawn on regardless, as for a picture that cannot
  // be read.
  common::Status& failure() { return failure_; }

 private:
  void keep(common::Status drawn) {
    if (!drawn && failure_) failure_ = std::move(drawn);
  }

  common::Status failure_;

  void draw_node(const Canvas& canvas, const RenderNode& n, const Transform& t, float o) {
    if (const auto* g = std::get_if<node::Group>(&n.kind)) {
      draw_group(canvas, *g, t, o);
    } else if (const auto* r = std::get_if<node::Rect>(&n.kind)) {
      draw_box(canvas, *r, false, t, o);
    } else if (const auto* e = std::get_if<node::Ellipse>(&n.kind)) {
      draw_box(canvas, *e, true, t, o);
    } else if (const auto* p = std::get_if<node::Path>(&n.kind)) {
      draw_path(canvas, *p, t, o);
    } else if (const auto* text = std::get_if<node::Text>(&n.kind)) {
      Transform m = t * Transform::translate(static_cast<float>(text->x), static_cast<float>(text->y));
      keep(draw_text_node(render_, canvas, *text, m, o));
    } else if (const auto* image = std::get_if<node::Image>(&n.kind)) {
      Transform m = t * Transform::translate(static_cast<float>(image->x), static_cast<float>(image->y));
      keep(draw_image(render_, canvas, *image, m, o));
    }
  }

  template <class Box>
  void draw_box(const Canvas& canvas, const Box& b, bool oval, const Transform& t, float o) {
    float w = static_cast<float>(b.width), h = static_cast<float>(b.height);
    if (!box_size_ok(w, h)) return;
    Transform m = t * Transform::translate(static_cast<float>(b.x), static_cast<float>(b.y));
    path_.clear();
    if (oval) {
      path_.add_ellipse(w, h);
    } else {
      path_.add_rect({0, 0, w, h});
    }
    fill_and_stroke(canvas, path_, b.style, m, o);
  }

  void draw_path(const Canvas& canvas, const node::Path& p, const Transform& t, float o) {
    trim_path(p.children, p.crop_start, p.crop_end, segments_);
    path_.clear();
    path_.add_segments(segments_);
    // A path node has no position of its own: t applies unchanged.
    fill_and_stroke(canvas, path_, p.style, t, o);
  }

  void draw_group(const Canvas& canvas, const node::Group& g, const Transform& t, float o) {
    Transform l = group_transform(g, t);
    float o2 = static_cast<float>(g.alpha) * o;
    GroupClip clip = group_clip(g, l);
    if (clip.kind == GroupClip::kNone) {
      draw_nodes(canvas, g.children, l, o2);
      return;
    }
    if (clip.kind == GroupClip::kHidden) return;
    const ShapePath& clip_path = clip.path;
    float min_x = clip.device.left, min_y = clip.device.top, max_x = clip.device.right,
          max_y = clip.device.bottom;

    // The children only show through the clip, so the offscreen needs to
    // cover no more than the clip's device bounds within this canvas.
    double fx0 = std::max<double>(std::floor(min_x), canvas.x0);
    double fy0 = std::max<double>(std::floor(min_y), canvas.y0);
    double fx1 = std::min<double>(std::ceil(max_x), canvas.x1);
    double fy1 = std::min<double>(std::ceil(max_y), canvas.y1);
    if (!(fx1 > fx0) || !(fy1 > fy0)) return;
    int rx = static_cast<int>(fx0), ry = static_cast<int>(fy0);
    auto off = Pixmap::create(static_cast<std::uint32_t>(fx1 - fx0), static_cast<std::uint32_t>(fy1 - fy0));
    if (!off.ok()) return;
    cairo_surface_t* surf = off->cairo_surface();
    // The offset is set before the context exists, so cairo maps every
    // device coordinate of the children onto the offscreen's own pixels.
    cairo_surface_set_device_offset(surf, -rx, -ry);
    {
      const CairoContext oc(cairo_create(surf));
      init_context(oc.get());
      Canvas sub{oc.get(), rx, ry, rx + static_cast<int>(off->width()), ry + static_cast<int>(off->height())};
      draw_nodes(sub, g.children, l, o2);
    }
    cairo_surface_flush(surf);
    cairo_surface_set_device_offset(surf, 0, 0);

    // The offscreen through the anti-aliased clip coverage: a fill of the
    // mapped rectangle with the offscreen as its source.
    cairo_t* cr = canvas.cr;
    if (!set_fill_path(canvas, clip_path, l)) return;
    cairo_set_source_surface(cr, surf, rx, ry);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_fill(cr);
    set_solid_source(cr, {0, 0, 0, 1});  // drops the context's hold on the offscreen
  }

  RenderContext& render_;
  ShapePath path_;         // scratch, reused by every leaf node
  PathSegments segments_;  // scratch, reused by every path node
  std::deque<std::vector<std::uint32_t>> orders_;
  std::size_t depth_ = 0;
};

}  // namespace

namespace {

struct SceneSize {
  std::uint32_t w = 0, h = 0;
  bool ok = false;
};

// The pixmap size of the scene at scale s: each side rounded, at least 1;
// not ok when a row would be too long.
SceneSize scaled_size(const RenderScene& scene, float s) {
  std::uint32_t w = saturate_u32(std::round(static_cast<float>(scene.width) * s));
  std::uint32_t h = saturate_u32(std::round(static_cast<float>(scene.height) * s));
  if (w > kMaxRowPixels) return {};
  return {std::max<std::uint32_t>(w, 1), std::max<std::uint32_t>(h, 1), true};
}

float fit_scale(const RenderScene& scene, std::uint32_t width, std::uint32_t height) {
  float sx = static_cast<float>(width) / static_cast<float>(scene.width);
  float sy = static_cast<float>(height) / static_cast<float>(scene.height);
  return std::isnan(sx) ? sy : std::isnan(sy) ? sx : std::min(sx, sy);
}

std::uint64_t pixmap_bytes(std::uint64_t w, std::uint64_t h) {
  return pixmap_size_ok(w, h) ? w * h * 4 : 0;
}

}  // namespace

std::uint64_t scene_pixmap_bytes(const RenderScene& scene, float scale) {
  const SceneSize size = scaled_size(scene, scale);
  return size.ok ? pixmap_bytes(size.w, size.h) : 0;
}

std::uint64_t fit_pixmap_bytes(const RenderScene& scene, std::uint32_t width, std::uint32_t height) {
  if (!pixmap_size_ok(width, height)) return 0;
  const SceneSize size = scaled_size(scene, fit_scale(scene, width, height));
  if (!size.ok) return 0;
  const std::uint64_t scene_bytes = pixmap_bytes(size.w, size.h);
  if (size.w == width && size.h == height) return scene_bytes;
  return scene_bytes + pixmap_bytes(width, height);
}

common::Result<Pixmap> render_scene(RenderContext& render, const RenderScene& scene, float s) {
  const SceneSize size = scaled_size(scene, s);
  if (!size.ok) return Error("invalid scene dimensions");
  const std::uint32_t w = size.w, h = size.h;
  QM_TRY(Pixmap pixmap, Pixmap::create_filled(w, h, premultiplied_word(scene.fill_color)));

  const renderer_core::RenderFrame frame(render);
  restart_solid_source_order();
  Renderer renderer(render);
  {
    const CairoContext cr(cairo_create(pixmap.cairo_surface()));
    init_context(cr.get());
    Canvas canvas{cr.get(), 0, 0, static_cast<int>(w), static_cast<int>(h)};
    renderer.draw_nodes(canvas, scene.children, Transform::scale(s, s), 1.0f);
  }
  // Code or a drawing whose module cannot be had fails the frame.
  QM_TRY_VOID(std::move(renderer.failure()));
  cairo_surface_flush(pixmap.cairo_surface());
  return pixmap;
}

common::Result<Pixmap> render_scene_fit(RenderContext& render, const RenderScene& scene, std::uint32_t width,
                                        std::uint32_t height) {
  const float s = fit_scale(scene, width, height);
  const SceneSize scaled = scaled_size(scene, s);
  // The scene is rendered before it is fitted, so a scene beyond the pixmap
  // budget names itself. A scene within it names the target when only the
  // target makes the scaled scene too large, or when the letterbox the
  // target needs is.
  if (!(scaled.ok && pixmap_size_ok(scaled.w, scaled.h)))
    return Error(scene_pixmap_bytes(scene, 1.0f) != 0 ? "invalid target resolution"
                                                      : "invalid scene dimensions");
  const bool exact = scaled.w == width && scaled.h == height;
  if (!exact && !pixmap_size_ok(width, height)) return Error("invalid target resolution");
  QM_TRY(Pixmap scene_px, render_scene(render, scene, s));
  if (exact) return scene_px;

  // Every word is written once: black around the scene, and the scene
  // source-over onto black, which keeps the premultiplied colour and makes
  // the alpha 255, so each covered word only gains a full alpha byte.
  QM_TRY(Pixmap out, Pixmap::create_for_overwrite(width, height));
  constexpr std::uint32_t kBlack = 0xff000000u;
  auto dst = out.words();
  auto src = scene_px.words();
  std::int64_t ox = (std::int64_t{width} - scene_px.width()) / 2;
  std::int64_t oy = (std::int64_t{height} - scene_px.height()) / 2;
  std::int64_t x0 = std::clamp<std::int64_t>(ox, 0, width),
               x1 = std::clamp<std::int64_t>(ox + scene_px.width(), x0, width);
  std::int64_t y0 = std::clamp<std::int64_t>(oy, 0, height),
               y1 = std::clamp<std::int64_t>(oy + scene_px.height(), y0, height);
  fill_words(dst.data(), static_cast<std::size_t>(y0) * width, kBlack);
  for (std::int64_t y = y0; y < y1; ++y) {
    const std::uint32_t* s_row = src.data() + (y - oy) * scene_px.width();
    std::uint32_t* d_row = dst.data() + y * width;
    fill_words(d_row, static_cast<std::size_t>(x0), kBlack);
    for (std::int64_t x = x0; x < x1; ++x) d_row[x] = s_row[x - ox] | kBlack;
    fill_words(d_row + x1, static_cast<std::size_t>(width - x1), kBlack);
  }
  fill_words(dst.data() + y1 * width, static_cast<std::size_t>(height - y1) * width, kBlack);
  out.mark_dirty();
  return out;
}

common::Status render_scene_to_u32(RenderContext& render, const RenderScene& scene, std::uint32_t width,
                                   std::uint32_t height, std::span<std::uint32_t> out) {
  QM_TRY(Pixmap p, render_scene_fit(render, scene, width, height));
  auto src = p.words();
  std::size_t n = std::min(out.size(), src.size());
  for (std::size_t i = 0; i < n; ++i) out[i] = src[i] & 0x00ffffffu;
  return {};
}

}  // namespace renderer_raster
