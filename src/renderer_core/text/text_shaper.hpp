#pragma once
// The line layout under `layout_spans`: mandatory line breaks only, bidi
// levels and script runs (ICU), font choice per character with fallback,
// shaping (HarfBuzz), quantised line metrics, start alignment and unhinted
// glyph outlines.

#include <span>
#include <string_view>

#include "renderer_core/text/font_collection.hpp"
#include "renderer_core/text/text_layout.hpp"

namespace renderer_core {

struct ShapingStyle {
  std::string_view font_family;  // CSS font-family list
  float font_size = kDefaultFontSize;
  float font_weight = 400;
  FontStyle style = FontStyle::Normal;
};

// `styles` holds one entry per range of `text` (by span index). Lays out
// with the font generation `resources` last caught up with; the layout's
// glyph shapes come from `shapes`, shared with every layout made there.
GlyphLayout shape_joined_text(ThreadResources& resources, GlyphShapes& shapes, const JoinedText& text,
                              std::span<const ShapingStyle> styles);

}  // namespace renderer_core
