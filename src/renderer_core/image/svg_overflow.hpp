#pragma once
// Whether an SVG drawing paints outside its canvas, the rectangle
// (0, 0, width, height) it is rendered into. librsvg draws a document's
// shapes straight onto the target wherever they lie (what it draws through
// an intermediate surface, for group opacity, filters and masks, stays
// inside the canvas), so content beyond a drawing's viewBox would cover
// whatever surrounds the drawing's place; such a drawing is clipped to its
// canvas (SvgDrawing::render). One that paints only inside is drawn without
// a clip, since a clip changes the anti-aliased pixels along the edges of a
// drawing that paints up to them.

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

}  // namespace renderer_core
