#pragma once
// The raster back end's `TextSurface`: glyph paths painted on a canvas under
// the text node's transform with the paint rules every raster node shares
// (paint.hpp): usable colours, paint alpha, non-zero anti-aliased fills
// skipped below 2^-12 in either direction, miter-joined butt-capped strokes
// with limit 4, width 0 a one-pixel hairline.
//
// Glyph fills go through coverage masks: cairo rasterises the glyph path
// into an A8 mask with the device coordinates a direct fill would use, and
// pixman composites the fill colour through it. A glyph path seen a second
// time under the same transform keeps its mask (per thread), so text that
// stays put from frame to frame costs a fraction of a cairo fill; a glyph
// seen once goes through a scratch mask the same way, so that its pixels
// never depend on what the thread drew before. Large glyphs (and glyphs on
// targets pixman cannot reach) and strokes go through paint.hpp. The masks
// and the canvas they are drawn on are pools of the render side's registry
// (renderer_core/base/thread_pools.hpp).

#include <pixman.h>

#include "renderer_core/draw/text_draw.hpp"
#include "renderer_core/scene/transform.hpp"
#include "renderer_raster/canvas.hpp"
#include "renderer_raster/paint.hpp"

namespace renderer_raster {

class RasterTextSurface {
 public:
  // `m` maps text coordinates (the node's position applied) to device
  // pixels; colour glyphs' pictures are decoded through `render`.
  RasterTextSurface(renderer_core::RenderContext& render, const Canvas& canvas,
                    const renderer_core::Transform& m);
  RasterTextSurface(const RasterTextSurface&) = delete;
  RasterTextSurface& operator=(const RasterTextSurface&) = delete;
  ~RasterTextSurface();

  void fill_glyph(const renderer_core::GlyphPath& path, const renderer_core::Color& color, float opacity);
  void stroke_glyph(const renderer_core::GlyphPath& path, const renderer_core::Color& color, float width,
                    float opacity);
  // A colour glyph's picture, resampled with cairo's good filter (a strike
  // of a hundred pixels and more is mostly drawn much smaller), at the
  // paint alpha of the fill colour.
  void draw_glyph_picture(const renderer_core::GlyphPicture& picture, float dy,
                          const renderer_core::Color& fill, float opacity);

  // Glyphs with a side above this many device pixels are never masked.
  static constexpr int kMaxMaskSide = 256;

 private:
  void fill_with_cairo(const renderer_core::Color& color, float opacity);
  // Before cairo draws on the canvas after pixman did.
  void hand_to_cairo();

  renderer_core::RenderContext& render_;
  const Canvas& canvas_;
  renderer_core::Transform m_;
  ShapePath shape_;                     // reused for every glyph
  pixman_image_t* target_ = nullptr;    // the canvas's pixels, when pixman can draw on them
  double offset_x_ = 0, offset_y_ = 0;  // the target's device offset
  bool pixman_drew_ = false;            // cairo must be told before it draws again
  pixman_image_t* solid_ = nullptr;
  renderer_core::Color solid_color_{};
};

static_assert(renderer_core::TextSurface<RasterTextSurface>);

}  // namespace renderer_raster
