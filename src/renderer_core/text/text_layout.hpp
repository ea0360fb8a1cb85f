#pragma once
// Text layout of rich-text blocks: every top-level child of a text node is
// one block whose spans (in document order) become one paragraph of styled
// runs. Layouts are made at scale 1 in scene units and shared through the
// render context's layout cache (glyph_cache.hpp).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "renderer_core/base/image_pixmap.hpp"
#include "renderer_core/scene/path_segment.hpp"
#include "renderer_core/scene/scene.hpp"
#include "renderer_core/text/glyph_shapes.hpp"

namespace renderer_core {

class RenderContext;
class ThreadResources;

// One drawn glyph. Coordinates: x right, y down, origin at the block's
// top-left corner. Its outline is its shape placed at its origin: each point
// is (x + shape x, y + shape y).
struct GlyphOutline {
  const GlyphShape* shape = nullptr;  // held by the layout; null for a glyph without outline or picture
  std::uint64_t span_index = 0;       // the span whose range produced the glyph
  float x = 0;                        // the glyph's origin
  float y = 0;
  std::uint32_t text_offset = 0;  // byte offset of its cluster in the joined text
};

// Immutable once built; shared by the cache and every caller holding it (the
// last holder frees it).
struct GlyphLayout {
  std::vector<GlyphOutline> glyphs;   // line by line, each line in visual order
  std::vector<GlyphShapeRef> shapes;  // every distinct shape the glyphs place, once
  float width = 0;                    // widest line without its trailing whitespace
  float height = 0;                   // sum of the line heights

  // What the layout holds, its shapes counted whole (though other layouts
  // may share them), so that a bound over these bytes bounds the memory.
  std::size_t bytes() const;
};
using GlyphLayoutRef = std::shared_ptr<const GlyphLayout>;

using SpanList = std::vector<const RenderTextSpan*>;

inline constexpr float kDefaultFontSize = 16;
// Joins consecutive span texts, so that shaping never joins or ligates across
// a span boundary.
inline constexpr std::string_view kSpanSeparator = "\xE2\x80\x8C";  // U+200C ZERO WIDTH NON-JOINER

struct SpanRange {
  std::size_t start = 0, end = 0;  // byte offsets into the joined text
  std::size_t span_index = 0;
  friend bool operator==(const SpanRange&, const SpanRange&) = default;
};

// The span texts with U+200C between consecutive spans; a span's range covers
// its text and the separator after it, the ranges together the whole text.
struct JoinedText {
  std::string text;
  std::vector<SpanRange> ranges;
};

struct MarkedSpan {
  bool marked = false;
  const RenderTextSpan* span = nullptr;
};

// Lays out a non-empty span list through the layout cache of `render`, with
// the calling thread's resources (held exclusively by the caller around the
// call).
GlyphLayoutRef layout_spans(RenderContext& render, ThreadResources& resources,
                            std::span<const RenderTextSpan* const> spans);

JoinedText join_span_texts(std::span<const RenderTextSpan* const> spans);

// Appends the spans of the child's tree in document order.
void collect_spans(const TextChild& child, SpanList& out);

// Appends the child's spans, each marked when it is the target or lies inside
// the target group (or `inherited` is set).
void collect_spans_marked(const TextChild& child, std::uint64_t target, bool inherited,
                          std::vector<MarkedSpan>& out);

struct TextSize {
  float width = 0;
  float height = 0;
};

// The natural size of a text node's blocks: the widest block and the sum of
// the heights. Takes the thread's resources itself.
TextSize measure_text(RenderContext& render, const std::vector<TextChild>& children);

}  // namespace renderer_core
