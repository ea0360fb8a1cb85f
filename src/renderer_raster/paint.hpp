#pragma once
// The paint rules every raster node kind shares (shapes, glyphs, image
// frames): usable colours, paint alpha, path building, anti-aliased
// non-zero fills and miter-joined butt-capped strokes (miter limit 4, width 0
// a hairline one device pixel wide, negative widths nothing).
//
// Paths are built in their own coordinates; fill and stroke map them with
// our own 32-bit transform, so a singular or non-finite transform never
// reaches cairo (it would poison the context).

#include <cairo.h>

#include "common/color.hpp"
#include "renderer_core/draw/paint_rules.hpp"
#include "renderer_core/draw/shape_path.hpp"
#include "renderer_core/scene/path_segment.hpp"
#include "renderer_core/scene/scene.hpp"
#include "renderer_core/scene/transform.hpp"
#include "renderer_raster/canvas.hpp"

namespace renderer_raster {

using renderer_core::Point;
using renderer_core::Transform;

// Path building and emission are shared with the PDF back end.
using renderer_core::Bounds;
using renderer_core::kMinFillExtent;
using renderer_core::rect_path;
using renderer_core::ShapePath;

// A colour with every component a number in 0..1 (-0 counts as 0) is
// usable; any other is replaced as a whole by opaque black.
[[nodiscard]] bool is_usable(common::Color c);
[[nodiscard]] common::Color usable_color(common::Color c);
// The alpha of a colour painted with an opacity factor f: clamp(a * f, 0, 1),
// 0 when the product is not finite.
using renderer_core::paint_alpha;

using renderer_core::set_cairo_matrix;
// The drawing state every raster context starts with: non-zero fills, butt
// caps, miter joins, miter limit 4, source-over, anti-aliasing on.
void init_context(cairo_t* cr);

// Whether a fill of a path with these bounds (its own coordinates) can show:
// wider and taller than kMinFillExtent.
[[nodiscard]] bool fill_wanted(const Bounds& local);
// Fills path (under transform m) with colour at opacity factor `opacity`:
// usable colour, paint alpha, non-zero rule, anti-aliased, source-over.
// Skipped unless the path's own bounds are wider and taller than
// kMinFillExtent.
void fill_path(const Canvas& canvas, const ShapePath& path, const Transform& m, common::Color color,
               float opacity);
// Strokes path (under m) with width in the path's units.
void stroke_path(const Canvas& canvas, const ShapePath& path, const Transform& m, common::Color color,
                 float width, float opacity);
// Sets cr's current path (under the identity matrix) to path mapped through
// m, ready for a fill with a source of the caller's choosing; cut down to
// the canvas when it reaches beyond cairo's coordinate range. False (and an
// empty path) when the path cannot be drawn or lies wholly outside.
bool set_fill_path(const Canvas& canvas, const ShapePath& path, const Transform& m);
// A shape's fill and then its stroke. A fill colour with alpha exactly 0
// fills nothing, a stroke colour with alpha 0 strokes nothing.
void fill_and_stroke(const Canvas& canvas, const ShapePath& path, const renderer_core::ShapeStyle& style,
                     const Transform& m, float opacity);

}  // namespace renderer_raster
