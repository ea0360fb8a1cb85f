/*
 * Turns a glyph's layout shape into a drawable path with bounds, and picks each glyph's fill
 * colour from its span's style or from code-highlight runs. prepare_highlight joins the blocks'
 * span texts into one highlight text and records where each span begins there and in its block's
 * layout text. glyph_fill_color uses that pair of offsets to map a glyph's layout offset into the
 * highlight text.
 */
#include "renderer_core/draw/text_draw.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "renderer_core/highlight/highlight_memo.hpp"
#include "renderer_core/render_context.hpp"

namespace renderer_core {

bool build_glyph_path(const PathSegments& shape, Point origin, float dy, GlyphPath& out) {
  out.segments.clear();
  // A draw command that comes before any move starts at the block's shifted origin, (0, dy).
  Point last_move{0, dy};
  bool move_required = true;
  auto is_move = [&] {
    return !out.segments.empty() && std::holds_alternative<seg::MoveTo>(out.segments.back());
  };
  auto is_close = [&] {
    return !out.segments.empty() && std::holds_alternative<seg::Close>(out.segments.back());
  };
  // Placed first, then moved: the point of the layout, then the block's
  // offset, each addition rounded on its own.
  auto shift = [&](Point p) {
    // For origin (10, 20), dy 5 and shape point (1, -2), the result is (11, 23).
    const Point placed{origin.x + p.x, origin.y + p.y};
    return Point{placed.x, placed.y + dy};
  };
  auto before_draw = [&] {
    if (move_required) {
      out.segments.push_back(seg::MoveTo{last_move});
      move_required = false;
    }
  };
  for (const PathSegment& s : shape) {
    if (const auto* m = std::get_if<seg::MoveTo>(&s)) {
      last_move = shift(m->p);
      if (is_move())
        out.segments.back() = seg::MoveTo{last_move};
      else
        out.segments.push_back(seg::MoveTo{last_move});
      move_required = false;
    } else if (const auto* l = std::get_if<seg::LineTo>(&s)) {
      before_draw();
      out.segments.push_back(seg::LineTo{shift(l->p)});
    } else if (const auto* q = std::get_if<seg::QuadTo>(&s)) {
      before_draw();
      out.segments.push_back(seg::QuadTo{shift(q->c), shift(q->p)});
    } else if (const auto* c = std::get_if<seg::CubicTo>(&s)) {
      before_draw();
      out.segments.push_back(seg::CubicTo{shift(c->c1), shift(c->c2), shift(c->p)});
    } else {
      // Nothing is added on an empty path or right after another close; the next draw command
      // re-emits the last move point to restart the subpath.
      if (!out.segments.empty() && !is_close()) out.segments.push_back(seg::Close{});
      move_required = true;
    }
  }
  // A one-segment result can only be a lone MoveTo, which draws nothing.
  if (out.segments.size() < 2) return false;

  float min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  bool finite = true;
  auto add = [&](Point p) {
    finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
    min_x = std::min(min_x, p.x);
    min_y = std::min(min_y, p.y);
    max_x = std::max(max_x, p.x);
    max_y = std::max(max_y, p.y);
  };
  for (const PathSegment& s : out.segments) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, seg::MoveTo> || std::is_same_v<T, seg::LineTo>) {
            add(v.p);
          } else if constexpr (std::is_same_v<T, seg::QuadTo>) {
            add(v.c);
            add(v.p);
          } else if constexpr (std::is_same_v<T, seg::CubicTo>) {
            add(v.c1);
            add(v.c2);
            add(v.p);
          }
        },
        s);
  }
  // The width and height checks reject finite points whose difference overflows, such as x at
  // -3e38 and 3e38.
  if (!finite || !std::isfinite(max_x - min_x) || !std::isfinite(max_y - min_y)) return false;
  out.min_x = min_x;
  out.min_y = min_y;
  out.max_x = max_x;
  out.max_y = max_y;
  return true;
}

common::Result<TextHighlight> prepare_highlight(RenderContext& render, const std::vector<TextChild>& children,
                                                std::string_view language, std::string_view theme) {
  // Without the module nothing is highlighted, also not a text highlighted
  // before.
  QM_TRY(SyntaxRepository * repository, render.syntax());
  TextHighlight h;
  std::string text;
  SpanList spans;
  h.span_starts.resize(children.size());
  h.layout_starts.resize(children.size());
  for (std::size_t i = 0; i < children.size(); ++i) {
    // Blocks are joined by one line feed: if child 0 holds the spans "ab" and "cd", child 1's
    // first span starts at byte 5.
    if (i > 0) text.push_back('\n');
    spans.clear();
    collect_spans(children[i], spans);
    std::uint64_t layout_at = 0;
    for (const RenderTextSpan* s : spans) {
      h.span_starts[i].push_back(text.size());
      h.layout_starts[i].push_back(layout_at);
      // The layout text follows every span with kSpanSeparator, so with a k-byte separator the
      // spans "ab" and "cd" start at 0 and 2 + k there, but at 0 and 2 in the highlight text.
      layout_at += s->text.size() + kSpanSeparator.size();
      text.append(s->text.view());
    }
  }
  h.runs = render.highlights().runs(*repository, text, language, theme);
  return h;
}

bool glyph_fill_color(const RenderTextSpan& span, std::size_t child, std::size_t span_index,
                      std::uint32_t text_offset, const TextHighlight* highlight, Color& out) {
  // Highlighting colours only spans whose fill is inherited; an explicit fill colour takes
  // precedence.
  if (highlight && span.style.fill_color.inherited) {
    const auto start = static_cast<std::int64_t>(highlight->layout_starts[child][span_index]);
    // The offset is made span-relative and clamped to [0, span size], so it never reaches into a
    // neighbour span: layout start 5, span size 2 and text_offset 9 give 2.
    const std::int64_t rel = std::max<std::int64_t>(static_cast<std::int64_t>(text_offset) - start, 0);
    const std::uint64_t pos = std::min<std::uint64_t>(span.text.size(), static_cast<std::uint64_t>(rel)) +
                              highlight->span_starts[child][span_index];
    if (const Color8* c = highlight->runs.color_at(pos)) {
      out = Color{c->r / 255.0f, c->g / 255.0f, c->b / 255.0f, c->a / 255.0f};
      return true;
    }
  }
  out = span.style.fill_color.value;
  // This is also reached when no run covers the position; a fully transparent fill returns false
  // so the caller skips filling.
  return !(out.a == 0);
}

}  // namespace renderer_core
