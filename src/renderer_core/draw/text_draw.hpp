#pragma once
// Drawing a text node: its blocks laid out through the layout cache,
// optionally coloured by code highlighting, as filled and stroked glyph paths.
// Written once over the back end's `TextSurface`; each back end instantiates
// `draw_text` with its own surface type (no virtual interface).
//
// The caller has applied the node's position: the origin of text coordinates
// is the top-left corner of the first block.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "renderer_core/highlight/highlight.hpp"
#include "renderer_core/render_context.hpp"
#include "renderer_core/scene/path_segment.hpp"
#include "renderer_core/scene/scene.hpp"
#include "renderer_core/text/text_layout.hpp"
#include "renderer_core/text/thread_resources.hpp"

namespace renderer_core {

inline constexpr std::string_view kDefaultHighlightTheme = "InspiredGitHub";

// A glyph's path in text coordinates, with the bounds of all its points.
struct GlyphPath {
  PathSegments segments;
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  float width() const { return max_x - min_x; }
  float height() const { return max_y - min_y; }
};

// What a back end supplies: fill and stroke of one glyph path, the paint alpha
// being the colour's alpha times `opacity` (clamped as the back end decides),
// and a glyph's colour picture scaled into its box moved down by `dy`,
// painted at the fill colour's alpha times `opacity` (its colours are the
// picture's own).
template <class S>
concept TextSurface = requires(S& s, const GlyphPath& path, const GlyphPicture& picture, const Color& color,
                               float f) {
  s.fill_glyph(path, color, f);
  s.stroke_glyph(path, color, f, f);
  s.draw_glyph_picture(picture, f, color, f);
};

// Builds a glyph's path from its shape placed at `origin`, with every y then
// moved down by `dy`: a move right after a move replaces it, a close right
// after a close is dropped, and a line or curve after a close starts again
// at the last move point. False when there is nothing to draw (fewer than
// two commands, or non-finite bounds).
bool build_glyph_path(const PathSegments& shape, Point origin, float dy, GlyphPath& out);

// The highlighting state of one text node.
struct TextHighlight {
  HighlightRuns runs;
  // Per top-level child, the byte offset in the highlight text at which each
  // of its spans' texts begins.
  std::vector<std::vector<std::uint64_t>> span_starts;
  // The same offsets in the child's layout text (join_span_texts), where the
  // glyphs' text offsets point.
  std::vector<std::vector<std::uint64_t>> layout_starts;
};

// The highlight text (top-level children joined by line feeds, each the
// concatenation of its span texts) and its colour runs, with the highlights
// of `render`; the highlighting module's error (`module_missing`) when
// `render` cannot have it.
common::Result<TextHighlight> prepare_highlight(RenderContext& render, const std::vector<TextChild>& children,
                                                std::string_view language, std::string_view theme);

// The fill colour of a glyph of span `span` (index `span_index` in its block
// `child`), and whether to fill at all.
bool glyph_fill_color(const RenderTextSpan& span, std::size_t child, std::size_t span_index,
                      std::uint32_t text_offset, const TextHighlight* highlight, Color& out);

// Draws the text with the layouts and highlights of `render`. Code (a
// language given) whose highlighting module cannot be had draws nothing and
// fails with the module's error.
template <TextSurface S>
common::Status draw_text(RenderContext& render, S& surface, const std::vector<TextChild>& children,
                         float opacity, const std::optional<SharedStr>& sh_language,
                         const std::optional<SharedStr>& sh_theme) {
  std::optional<TextHighlight> highlight;
  if (sh_language) {
    QM_TRY(highlight, prepare_highlight(render, children, sh_language->view(),
                                        sh_theme ? sh_theme->view() : kDefaultHighlightTheme));
  }
  float block_offset = 0;
  SpanList spans;
  GlyphPath path;
  for (std::size_t i = 0; i < children.size(); ++i) {
    spans.clear();
    collect_spans(children[i], spans);
    if (spans.empty()) continue;
    GlyphLayoutRef layout;
    {
      auto resources = thread_resources(render.fonts());
      layout = layout_spans(render, *resources, spans);
    }
    for (const GlyphOutline& glyph : layout->glyphs) {
      const RenderTextSpan& span = *spans[glyph.span_index];
      const float factor = static_cast<float>(span.style.alpha.value) * opacity;
      Color fill;
      if (glyph.shape && glyph.shape->picture.png) {
        // A colour glyph shows where its fill would, with the fill's
        // alpha; it has no outline to stroke.
        if (glyph_fill_color(span, i, glyph.span_index, glyph.text_offset, highlight ? &*highlight : nullptr,
                             fill)) {
          GlyphPicture placed = glyph.shape->picture;
          placed.x += glyph.x;
          placed.y += glyph.y;
          surface.draw_glyph_picture(placed, block_offset, fill, factor);
        }
        continue;
      }
      if (!glyph.shape || !build_glyph_path(glyph.shape->segments, {glyph.x, glyph.y}, block_offset, path))
        continue;
      const bool do_fill = glyph_fill_color(span, i, glyph.span_index, glyph.text_offset,
                                            highlight ? &*highlight : nullptr, fill);
      if (do_fill) surface.fill_glyph(path, fill, factor);
      const Color& stroke = span.style.stroke_color.value;
      if (!(stroke.a == 0)) {
        surface.stroke_glyph(path, stroke, static_cast<float>(span.style.stroke_width.value), factor);
      }
    }
    block_offset += layout->height;
  }
  return {};
}

}  // namespace renderer_core
