#pragma once
// Drawing image nodes onto a cairo context: raster pictures, SVG drawings
// (whole or layer by layer) and OpenRaster pictures, fitted into the node's
// box. Transforms are in the target's device space; the context's own matrix
// is replaced for the duration of a call and restored, its clip is honoured.

#include <cairo.h>

#include <optional>

#include "renderer_core/image_cache.hpp"
#include "renderer_core/scene.hpp"

namespace renderer_raster {

// x' = sx·x + kx·y + tx, y' = ky·x + sy·y + ty, in 32-bit floats. In a
// product a * b, b applies first.
struct Affine {
  float sx = 1, ky = 0, kx = 0, sy = 1, tx = 0, ty = 0;

  static Affine translate(float x, float y) { return {1, 0, 0, 1, x, y}; }
  static Affine scale(float x, float y) { return {x, 0, 0, y, 0, 0}; }
  friend Affine operator*(const Affine& a, const Affine& b) {
    return {a.sx * b.sx + a.kx * b.ky, a.ky * b.sx + a.sy * b.ky,        a.sx * b.kx + a.kx * b.sy,
            a.ky * b.kx + a.sy * b.sy, a.sx * b.tx + a.kx * b.ty + a.tx, a.ky * b.tx + a.sy * b.ty + a.ty};
  }
};

// How a picture sits in an image node's box: picture units to box units and
// the picture's top-left corner inside the box.
struct ImageFit {
  float scale_x = 1, scale_y = 1;
  float offset_x = 0, offset_y = 0;
  float box_width = 0, box_height = 0;
};

// The fit of a natural_w × natural_h picture in a box_w × box_h box: centred
// at the smaller scale with `keep_aspect`, else stretched. None unless the
// box and the natural size are both greater than 0.
std::optional<ImageFit> image_fit(float box_w, float box_h, float natural_w, float natural_h,
                                  bool keep_aspect);

// Draws a picture with `fit` under `m`: directly (bilinear) at opacity 1,
// otherwise resampled into an offscreen of the box's size first, which is
// then drawn (nearest neighbour) at the opacity.
void draw_raster_image(cairo_t* target, const renderer_core::ImagePixmap& picture, const ImageFit& fit,
                       const Affine& m, float opacity);

// The same for an SVG drawing, rendered by librsvg.
void draw_svg_tree(cairo_t* target, const renderer_core::SvgDrawing& drawing, const ImageFit& fit,
                   const Affine& m, float opacity);

// One image node under the parent transform `t` and inherited opacity: loads
// its picture through the image cache and draws it (layer overrides, hidden
// layers and all). A picture that cannot be loaded draws nothing.
void draw_image(cairo_t* target, const renderer_core::node::Image& image, const Affine& t, float opacity);

}  // namespace renderer_raster
