#pragma once
// The paint rules of PDF pages: colours as 8-bit RGB with the alpha turned
// into an opacity, non-zero fills, strokes with miter limit 10, butt caps,
// miter joins and no dashes.
//
// Paths are emitted in page coordinates under cairo's identity matrix
// (mapped with our own 32-bit transforms, cut down where they reach beyond
// cairo's fixed-point range); a stroke takes its transform only for the pen.
// A singular or non-finite transform never reaches cairo, which would poison
// the context for the rest of the document.

#include <cairo.h>

#include <array>
#include <cstdint>

#include "common/color.hpp"
#include "renderer_core/draw/shape_path.hpp"
#include "renderer_core/scene/scene.hpp"
#include "renderer_core/scene/transform.hpp"

namespace renderer_pdf {

using renderer_core::Bounds;
using renderer_core::ShapePath;
using renderer_core::Transform;

inline constexpr double kPdfMiterLimit = 10.0;

// The page being drawn: its context and size in points.
struct PdfPage {
  cairo_t* cr = nullptr;
  float width = 0, height = 0;
};

// The drawing state every page starts with.
void init_page_context(cairo_t* cr);

// Each of red, green and blue as trunc(clamp(c·255, 0, 255)) in 32-bit
// floats (a NaN channel gives 0). The alpha is not part of it.
[[nodiscard]] std::array<std::uint8_t, 3> pdf_rgb(common::Color c);

// An opacity handed to the writer: clamp(v, 0, 1), and 0 when v is not
// finite, as the raster back end paints it.
[[nodiscard]] float pdf_opacity(float v);

using renderer_core::set_cairo_matrix;

// Fills path (its points mapped through m) with the colour at opacity
// color.a · factor; nothing when that is 0 or the path cannot be drawn.
void fill_pdf_path(const PdfPage& page, const ShapePath& path, const Transform& m, common::Color color,
                   float factor);
// Strokes path with a pen of `width` path units under m, at opacity
// color.a · factor. A width of 0 reaches the page as "0 w" (the thinnest
// line); a negative or non-finite width strokes nothing. An open path stays
// open on the page, also where it goes round a box back to its start.
void stroke_pdf_path(const PdfPage& page, const ShapePath& path, const Transform& m, common::Color color,
                     float width, float factor);

// A shape's fill and then its stroke, as two drawings of one path: the fill
// when the fill colour's alpha is not 0 (a NaN alpha counts as not 0), the
// stroke likewise, each at its colour's alpha · style alpha · opacity.
void fill_and_stroke_pdf(const PdfPage& page, const ShapePath& path, const renderer_core::ShapeStyle& style,
                         const Transform& m, float opacity);

// Intersects the current clip with path mapped through m (non-zero rule).
// False when the path cannot be used; the clip is then unchanged.
bool clip_pdf_path(const PdfPage& page, const ShapePath& path, const Transform& m);

}  // namespace renderer_pdf
