/*
 * Builds inputs for the text tests. SpanSpec holds plain style values with defaults. span turns a
 * SpanSpec into a RenderTextSpan whose style fields are all Set, except fill, which can be
 * Inherited. span_child and group_child wrap spans and groups into TextChild trees. placed adds a
 * glyph's position to every point of its shared, origin-relative shape.
 */
#pragma once
// Small builders for text tests: spans and groups.

#include <string>
#include <vector>

#include "renderer_core/scene/scene.hpp"
#include "renderer_core/text/text_layout.hpp"
#include "support/render_context.hpp"

namespace text_test {

using renderer_core::Color;
using renderer_core::Inheritable;
using renderer_core::RenderTextGroup;
using renderer_core::RenderTextSpan;
using renderer_core::SharedStr;
using renderer_core::SpanStyle;
using renderer_core::TextChild;

// A glyph's outline where its layout puts it (block coordinates); empty for
// a glyph without outline.
inline renderer_core::PathSegments placed(const renderer_core::GlyphOutline& g) {
  namespace seg = renderer_core::seg;
  using renderer_core::Point;
  // Control points are moved along with end points, so curves keep their shape.
  renderer_core::PathSegments out;
  // A glyph without a shape, such as a space, yields no segments.
  if (!g.shape) return out;
  auto at = [&](Point p) { return Point{g.x + p.x, g.y + p.y}; };
  for (const auto& s : g.shape->segments) {
    if (const auto* m = std::get_if<seg::MoveTo>(&s)) {
      out.push_back(seg::MoveTo{at(m->p)});
    } else if (const auto* l = std::get_if<seg::LineTo>(&s)) {
      out.push_back(seg::LineTo{at(l->p)});
    } else if (const auto* q = std::get_if<seg::QuadTo>(&s)) {
      out.push_back(seg::QuadTo{at(q->c), at(q->p)});
    } else if (const auto* c = std::get_if<seg::CubicTo>(&s)) {
      out.push_back(seg::CubicTo{at(c->c1), at(c->c2), at(c->p)});
    } else {
      // Any alternative not matched above is emitted as a Close.
      out.push_back(seg::Close{});
    }
  }
  return out;
}

// By default the fill is opaque black and the stroke transparent, so a default span only fills.
struct SpanSpec {
  std::string text;
  std::string family = "DejaVu Sans";
  double size = 16;
  double weight = 400;
  bool italic = false;
  Color fill{0, 0, 0, 1};
  bool fill_inherited = false;
  Color stroke{0, 0, 0, 0};
  double stroke_width = 0;
  double alpha = 1;
  std::uint64_t id = 0;
};

inline RenderTextSpan span(const SpanSpec& s) {
  RenderTextSpan out;
  out.id = s.id;
  out.text = SharedStr(s.text);
  // An Inherited fill is the one that syntax highlighting may replace. A Set fill keeps its
  // colour.
  out.style.fill_color =
      s.fill_inherited ? Inheritable<Color>::Inherited(s.fill) : Inheritable<Color>::Set(s.fill);
  out.style.stroke_color = Inheritable<Color>::Set(s.stroke);
  out.style.stroke_width = Inheritable<double>::Set(s.stroke_width);
  out.style.alpha = Inheritable<double>::Set(s.alpha);
  out.style.font_family = Inheritable<SharedStr>::Set(SharedStr(s.family));
  out.style.font_size = Inheritable<double>::Set(s.size);
  out.style.font_weight = Inheritable<double>::Set(s.weight);
  out.style.italic = Inheritable<bool>::Set(s.italic);
  return out;
}

inline TextChild span_child(const SpanSpec& s) {
  return TextChild(span(s));
}

// The id is what collect_spans_marked compares against its target.
inline TextChild group_child(std::uint64_t id, std::vector<TextChild> children) {
  RenderTextGroup g;
  g.id = id;
  g.children = std::move(children);
  return TextChild(std::move(g));
}

}  // namespace text_test
