#pragma once
// How an SVG drawing is handed to librsvg on a target: straight onto it, or
// through a group that makes librsvg draw its text another way or its
// pictures at a lower resolution, and the group then painted onto the
// target, under its clip, where the drawing would have been.
//
// librsvg draws text as glyphs (Pango's show_layout) on a PDF surface and
// as outlines (glyph paths, filled) on any other, and lays it out under the
// transform it is drawn with. So:
// - on a PDF page, text laid out under a transform that is not uniform
//   comes out garbled (svg_probe.hpp: the advances scaled by the ratio of
//   the two scales, the glyphs not), where a frame shows it right: such a
//   drawing is drawn through a group of the page onto which librsvg draws
//   outlines, as on the frame;
// - on a frame, a colour glyph (a bitmap without an outline) becomes the
//   outline cairo traces around its pixels, filled in the text's colour: a
//   drawing with colour glyphs is drawn through a group of a PDF surface,
//   where librsvg draws glyphs (cairo then draws colour glyphs as their
//   pictures), and the group is painted onto the frame. A drawing whose text
//   a transform stretches keeps its outlines, as on a PDF page, where that
//   text is drawn as outlines too.
// And librsvg makes every filter's and mask's result a picture the size of
// the canvas at the target's resolution, which a PDF page keeps until it is
// written: `picture_scale` below 1 draws the drawing that much smaller into
// a group of the page and paints the group enlarged again, its vectors as
// they were and its pictures at that fraction of the resolution.
//
// cairo 1.16 draws a colour glyph onto a recording surface (a group of a
// PDF surface) as a paint of its picture that, without a clip, first drops
// everything the recording holds, every glyph before it included, while
// the recording has not been drawn on otherwise: a drawing with colour
// glyphs is handed to librsvg under a clip when it draws onto a recording.

#include <functional>

// cairo's context, named only (<cairo.h> is for the files that draw).
typedef struct _cairo cairo_t;

namespace renderer_core {

struct SvgRoute {
  enum class Text { as_the_target_takes, as_glyphs, as_outlines };
  Text text = Text::as_the_target_takes;
  // The resolution of its pictures, as a fraction of the target's (≤ 1).
  double picture_scale = 1;
  // A colour font may supply some of its text (svg_probe.hpp).
  bool colour_glyphs = false;

  [[nodiscard]] bool through_group() const { return text != Text::as_the_target_takes || picture_scale < 1; }
};

// Runs `render`, which hands the drawing to librsvg on the context it is
// given in its current user space, on `cr` by `route`. `cr`'s state is
// left as it was.
void render_by_route(cairo_t* cr, const SvgRoute& route, const std::function<void(cairo_t*)>& render);

}  // namespace renderer_core
