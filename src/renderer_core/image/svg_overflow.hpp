#pragma once
// Whether an SVG drawing paints outside its canvas, the rectangle
// (0, 0, width, height) it is rendered into. librsvg draws a document's
// shapes straight onto the target wherever they lie (what it draws through
// an intermediate surface, for group opacity, filters and masks, stays
// within the canvas, or at some sizes a pixel past it), so content beyond a
// drawing's viewBox would cover whatever surrounds the drawing's place; such
// a drawing is clipped to its canvas (SvgDrawing::render). One that paints
// only inside is drawn without a clip, since a clip changes the anti-aliased
// pixels along the edges of a drawing that paints up to them. The measure
// is made at one size, and numbers beyond cairo's fixed-point range draw
// differently at each: so the raster back end also keeps every drawing off
// the pixels wholly outside its canvas, and a PDF page clips every drawing
// that does not keep clear of its canvas's edges.

namespace svg_renderer {
class Handle;
}

namespace renderer_core {

// Measures the document of `handle` rendered into (0, 0, width, height).
// It is recorded with the canvas 256 pixels on its longer side; when the
// extents cairo gives the recording lie inside the canvas, that is the
// answer. Otherwise (content outside, or only said to be: cairo's extents
// of strokes are generous and librsvg's intermediate surfaces reach a pixel
// past the canvas) the recording is rendered over the canvas and those
// extents, and any pixel painted outside the canvas counts; so does content
// too far away to be rendered in a bounded surface. A mask leaves the
// recording without extents: a canvas's breadth around the canvas is then
// looked at.
bool svg_paints_outside_canvas(svg_renderer::Handle& handle, float width, float height);

// Whether the document rendered into (0, 0, width, height) keeps clear of
// its canvas's edges, so that it paints nothing beyond the canvas at any
// size: recorded with the canvas 256 pixels on its longer side, cairo's
// extents of it lie at least a pixel inside the canvas (librsvg's
// intermediate surfaces, as large as the canvas, reach its edges, and at
// some sizes a pixel past them, with what lies there); recorded again with
// the canvas 16 pixels on its longer side, they lie within the canvas
// (numbers beyond cairo's fixed-point range at the first size, which draw
// what they like at others, come within it at the second). A document
// that draws nothing does not keep clear.
bool svg_keeps_inside_canvas(svg_renderer::Handle& handle, float width, float height);

}  // namespace renderer_core
