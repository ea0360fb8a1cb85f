#include "renderer_pdf/draw_node.hpp"

#include <cstdint>

#include "renderer_core/draw/draw_order.hpp"
#include "renderer_core/draw/group_clip.hpp"
#include "renderer_core/draw/paint_rules.hpp"
#include "renderer_core/draw/text_draw.hpp"
#include "renderer_core/draw/trim_path.hpp"
#include "renderer_pdf/text_surface.hpp"

namespace renderer_pdf {

using namespace renderer_core;

namespace {

// The 32-bit float nearest to 4(√2 − 1)/3: cubic quarter arcs.
constexpr float kArc = 0.5522848f;

// The oval inscribed in (0, 0, w, h) as a page draws it: from its rightmost
// point over the top first (on screen), against the clock. A raster frame
// goes the other way round (ShapePath::add_ellipse); the page keeps its own
// order, which its operators show.
ShapePath oval_path(float w, float h) {
  ShapePath p;
  const float rx = w * 0.5f, ry = h * 0.5f;
  p.move_to({2 * rx, ry});
  p.cubic_to({2 * rx, ry - kArc * ry}, {rx + kArc * rx, 0}, {rx, 0});
  p.cubic_to({rx - kArc * rx, 0}, {0, ry - kArc * ry}, {0, ry});
  p.cubic_to({0, ry + kArc * ry}, {rx - kArc * rx, 2 * ry}, {rx, 2 * ry});
  p.cubic_to({rx + kArc * rx, 2 * ry}, {2 * rx, ry + kArc * ry}, {2 * rx, ry});
  p.close();
  return p;
}

ShapePath box_path(float w, float h, bool oval) {
  return oval ? oval_path(w, h) : rect_path(w, h);
}

template <class Box>
void draw_box(const PdfPage& page, const Box& b, bool oval, const Transform& t, float o) {
  const float w = static_cast<float>(b.width), h = static_cast<float>(b.height);
  // A negative size draws nothing, for an ellipse as for a rectangle, as on
  // a raster frame.
  if (!box_size_ok(w, h)) return;
  const Transform m = t * Transform::translate(static_cast<float>(b.x), static_cast<float>(b.y));
  fill_and_stroke_pdf(page, box_path(w, h, oval), b.style, m, o);
}

void draw_path(const PdfPage& page, const node::Path& p, const Transform& t, float o) {
  ShapePath path;
  path.add_segments(trim_path(p.children, p.crop_start, p.crop_end));
  // A path node has no position of its own: t applies unchanged.
  fill_and_stroke_pdf(page, path, p.style, t, o);
}

void draw_group(PdfImageCache& images, const PdfPage& page, const node::Group& g, const Transform& t,
                float o) {
  const Transform l = group_transform(g, t);
  const float o2 = static_cast<float>(g.alpha) * o;
  const GroupClip clip = group_clip(g, l);
  if (clip.kind == GroupClip::kNone) {
    draw_nodes_pdf(images, page, g.children, l, o2);
    return;
  }
  // An invalid clip hides the group, as on a raster frame.
  if (clip.kind == GroupClip::kHidden) return;
  cairo_save(page.cr);
  if (clip_pdf_path(page, clip.path, l)) draw_nodes_pdf(images, page, g.children, l, o2);
  cairo_restore(page.cr);
}

}  // namespace

void draw_nodes_pdf(PdfImageCache& images, const PdfPage& page, const std::vector<RenderNode>& nodes,
                    const Transform& t, float o) {
  std::vector<std::uint32_t> order;
  draw_order(nodes, order);
  for (std::uint32_t i : order) draw_node_pdf(images, page, nodes[i], t, o);
}

void draw_node_pdf(PdfImageCache& images, const PdfPage& page, const RenderNode& n, const Transform& t,
                   float o) {
  if (const auto* g = std::get_if<node::Group>(&n.kind)) {
    draw_group(images, page, *g, t, o);
  } else if (const auto* r = std::get_if<node::Rect>(&n.kind)) {
    draw_box(page, *r, false, t, o);
  } else if (const auto* e = std::get_if<node::Ellipse>(&n.kind)) {
    draw_box(page, *e, true, t, o);
  } else if (const auto* p = std::get_if<node::Path>(&n.kind)) {
    draw_path(page, *p, t, o);
  } else if (const auto* text = std::get_if<node::Text>(&n.kind)) {
    PdfTextSurface surface(
        images, page, t * Transform::translate(static_cast<float>(text->x), static_cast<float>(text->y)));
    images.keep(draw_text(images.render(), surface, text->children, o, text->sh_language, text->sh_theme));
  } else if (const auto* image = std::get_if<node::Image>(&n.kind)) {
    images.keep(draw_image_node_pdf(
        images, page, *image,
        t * Transform::translate(static_cast<float>(image->x), static_cast<float>(image->y)), o));
  }
}

}  // namespace renderer_pdf
