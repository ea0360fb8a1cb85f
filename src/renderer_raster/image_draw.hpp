#pragma once
// Drawing image nodes onto a canvas: raster pictures, SVG drawings (whole or
// layer by layer) and OpenRaster pictures, fitted into the node's box.
// Transforms map into the frame's device pixels, as everywhere in this back
// end; the context's matrix is replaced for a call (only through
// set_cairo_matrix) and restored, its clip is honoured. Offscreens stay within
// pixmap_size_ok (pixmap.hpp).

#include <cairo.h>

#include "renderer_core/image/image_cache.hpp"
#include "renderer_core/image/image_placement.hpp"
#include "renderer_core/render_context_fwd.hpp"
#include "renderer_core/scene/scene.hpp"
#include "renderer_core/scene/transform.hpp"
#include "renderer_raster/canvas.hpp"

namespace renderer_raster {

using renderer_core::Transform;

// The fit of a picture in a node's box is shared with the PDF back end.
using renderer_core::image_fit;
using renderer_core::ImageFit;

// Paints the picture's rectangle under `m` at opacity `alpha` (at most 1;
// nothing at 0 or NaN), sampling with `filter`. The picture's edge pixels
// extend under bilinear sampling rather than fading into transparency.
void paint_pixmap(const Canvas& canvas, const renderer_core::ImagePixmap& p, const Transform& m,
                  cairo_filter_t filter, float alpha = 1);

// Draws a picture with `fit` under `m`: directly (bilinear) at opacity 1,
// otherwise resampled into an offscreen of the box's size first, which is
// then drawn (nearest neighbour) at the opacity.
void draw_raster_image(const Canvas& target, const renderer_core::ImagePixmap& picture, const ImageFit& fit,
                       const Transform& m, float opacity);

// The same for an SVG drawing, rendered by librsvg.
void draw_svg_tree(const Canvas& target, const renderer_core::SvgDrawing& drawing, const ImageFit& fit,
                   const Transform& m, float opacity);

// One image node: `n` is the parent transform with the node's position
// applied (parent · translate(x, y)), `opacity` the enclosing groups' product
// (the node's own alpha is applied here). Loads the picture through the image
// cache of `render` and draws it, layer overrides and hidden layers
// included. A picture that cannot be loaded draws nothing; a drawing whose
// module cannot be had draws nothing and fails with the module's error.
common::Status draw_image(renderer_core::RenderContext& render, const Canvas& target,
                          const renderer_core::node::Image& image, const Transform& n, float opacity);

}  // namespace renderer_raster
