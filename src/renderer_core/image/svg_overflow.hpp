#pragma once
// Whether an SVG drawing paints outside its canvas, the rectangle
// (0, 0, width, height) it is rendered into. librsvg draws a document's
// shapes straight onto the target wherever they lie, so content beyond a
// drawing's viewBox would cover whatever surrounds the drawing's place;
// such a drawing is clipped to its canvas (SvgDrawing::render). One that
// paints only inside is drawn without a clip, since a clip changes the
// anti-aliased pixels along the edges of a drawing that paints up to them.

namespace svg_renderer {
class Handle;
}

namespace renderer_core {

// Measures the document of `handle` rendered into (0, 0, width, height).
// librsvg's ink rectangle comes first: when it lies inside the canvas
// nothing is drawn. librsvg bounds what it draws through an intermediate
// surface (group opacity, filters, masks) to the canvas, so only shapes,
// strokes, text and pictures, all inside that rectangle, can reach beyond
// it. Otherwise (content outside, or content that a clip path or mask
// hides, which the rectangle includes) the document is rendered at a small
// scale over the canvas and that rectangle, with the canvas on whole pixels,
// and any pixel painted outside the canvas counts; so does content too far
// away to be rendered in that bound.
bool svg_paints_outside_canvas(svg_renderer::Handle& handle, float width, float height);

}  // namespace renderer_core
