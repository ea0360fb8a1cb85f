// Text measurement for natural sizes and span offsets, through the
// renderer's text layout and the render context's layout cache.

#include "engine/text_metrics.hpp"

#include "renderer_core/render_context.hpp"
#include "renderer_core/text/text_layout.hpp"
#include "renderer_core/text/thread_resources.hpp"

namespace engine {

namespace rc = renderer_core;

std::pair<float, float> measure_text_blocks(rc::RenderContext& render,
                                            const std::vector<rc::TextChild>& blocks) {
  const rc::TextSize size = rc::measure_text(render, blocks);
  return {size.width, size.height};
}

std::pair<float, float> span_position(rc::RenderContext& render, const std::vector<rc::TextChild>& blocks,
                                      common::NodeId target) {
  // The thread's text state is held for the whole walk; nothing here
  // evaluates attributes, which might lay text out themselves.
  auto resources = rc::thread_resources(render.fonts());
  if (blocks.empty()) return {0.0f, 0.0f};
  float top = 0.0f;
  std::vector<rc::MarkedSpan> marked;
  rc::SpanList spans;
  for (const rc::TextChild& block : blocks) {
    marked.clear();
    rc::collect_spans_marked(block, target, false, marked);
    if (marked.empty()) continue;
    spans.clear();
    for (const rc::MarkedSpan& m : marked) spans.push_back(m.span);
    const rc::GlyphLayoutRef layout = rc::layout_spans(render, *resources, spans);
    for (std::size_t i = 0; i < marked.size(); ++i) {
      if (!marked[i].marked) continue;
      // Only the first marked span counts: when it has no glyph, the others
      // of this block are not asked. Its glyphs are those of its own text:
      // the separator that joins it to the next span is laid out under its
      // index too, but a span with empty text has no glyph.
      const std::size_t start = rc::join_span_texts(spans).ranges[i].start;
      const std::size_t end = start + marked[i].span->text.size();
      for (const rc::GlyphOutline& glyph : layout->glyphs) {
        if (glyph.span_index == i && glyph.text_offset >= start && glyph.text_offset < end) {
          return {glyph.x, top};
        }
      }
      break;
    }
    top += layout->height;
  }
  return {0.0f, 0.0f};
}

}  // namespace engine
