#include "renderer_core/image/svg_routes.hpp"

#include <cairo-pdf.h>
#include <cairo.h>

#include <cmath>

#include "renderer_core/base/cairo_handle.hpp"

namespace renderer_core {

namespace {

cairo_status_t discard(void*, const unsigned char*, unsigned int) {
  return CAIRO_STATUS_SUCCESS;
}

struct Box {
  double x0, y0, x1, y1;
};

// The bounds of cr's clip on its target (in its identity user space), on
// whole pixels; false when nothing is left of it.
bool clip_box(cairo_t* cr, Box& b) {
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_clip_extents(cr, &b.x0, &b.y0, &b.x1, &b.y1);
  cairo_restore(cr);
  b = {std::floor(b.x0), std::floor(b.y0), std::ceil(b.x1), std::ceil(b.y1)};
  return b.x1 > b.x0 && b.y1 > b.y0;
}

// Hands the drawing over on cr itself: under a clip of its own where colour
// glyphs would be drawn onto a recording.
void hand_over(cairo_t* cr, bool colour_glyphs, const std::function<void(cairo_t*)>& render) {
  if (!colour_glyphs || cairo_surface_get_type(cairo_get_group_target(cr)) != CAIRO_SURFACE_TYPE_RECORDING) {
    render(cr);
    return;
  }
  Box b;
  if (!clip_box(cr, b)) return;
  cairo_save(cr);
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  cairo_identity_matrix(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
  cairo_clip(cr);
  cairo_set_matrix(cr, &m);
  render(cr);
  cairo_restore(cr);
}

// Paints what was drawn into a group (its pixels at `from` of the target's)
// onto cr's target under its clip.
void paint_group(cairo_t* cr, cairo_pattern_t* drawn, const cairo_matrix_t& from) {
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_pattern_set_matrix(drawn, &from);
  cairo_set_source(cr, drawn);
  cairo_paint(cr);
  cairo_restore(cr);
}

// Text as glyphs on any target: drawn into a group of a PDF surface (which
// writes nothing anywhere) the size of cr's clip.
void through_pdf_group(cairo_t* cr, bool colour_glyphs, const std::function<void(cairo_t*)>& render) {
  Box b;
  if (!clip_box(cr, b)) return;
  cairo_matrix_t ctm;
  cairo_get_matrix(cr, &ctm);
  const CairoSurface pdf(cairo_pdf_surface_create_for_stream(discard, nullptr, b.x1 - b.x0, b.y1 - b.y0));
  CairoPattern drawn;
  {
    const CairoContext group(cairo_create(pdf.get()));
    cairo_push_group(group.get());
    cairo_matrix_t m = ctm;
    m.x0 -= b.x0;
    m.y0 -= b.y0;
    cairo_set_matrix(group.get(), &m);
    hand_over(group.get(), colour_glyphs, render);
    drawn = CairoPattern(cairo_pop_group(group.get()));
  }
  if (cairo_pattern_status(drawn.get()) != CAIRO_STATUS_SUCCESS) return;
  cairo_matrix_t from;
  cairo_matrix_init_translate(&from, -b.x0, -b.y0);
  paint_group(cr, drawn.get(), from);
}

// Through a group of cr's own target: text as outlines (drawn onto the
// group's recording itself), pictures smaller (the drawing drawn smaller,
// towards the clip's corner, so that what shows stays within the group).
void through_group(cairo_t* cr, const SvgRoute& route, const std::function<void(cairo_t*)>& render) {
  Box b;
  if (!clip_box(cr, b)) return;
  cairo_matrix_t ctm, smaller, m;
  cairo_get_matrix(cr, &ctm);
  const double s = route.picture_scale;
  cairo_matrix_init_translate(&smaller, b.x0, b.y0);
  cairo_matrix_scale(&smaller, s, s);
  cairo_matrix_translate(&smaller, -b.x0, -b.y0);
  cairo_matrix_multiply(&m, &ctm, &smaller);
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_push_group(cr);
  // The clip is where the drawing shows at its size; it applies when the
  // group is painted.
  if (s < 1) cairo_reset_clip(cr);
  if (route.text == SvgRoute::Text::as_outlines) {
    const CairoContext outlines(cairo_create(cairo_get_group_target(cr)));
    cairo_set_matrix(outlines.get(), &m);
    render(outlines.get());
  } else {
    cairo_set_matrix(cr, &m);
    hand_over(cr, route.colour_glyphs, render);
    cairo_identity_matrix(cr);
  }
  const CairoPattern drawn(cairo_pop_group(cr));
  cairo_restore(cr);
  if (cairo_pattern_status(drawn.get()) != CAIRO_STATUS_SUCCESS) return;
  paint_group(cr, drawn.get(), smaller);
}

}  // namespace

void render_by_route(cairo_t* cr, const SvgRoute& route, const std::function<void(cairo_t*)>& render) {
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return;
  if (route.text == SvgRoute::Text::as_glyphs) {
    through_pdf_group(cr, route.colour_glyphs, render);
  } else if (route.through_group()) {
    through_group(cr, route, render);
  } else {
    hand_over(cr, route.colour_glyphs, render);
  }
}

}  // namespace renderer_core
