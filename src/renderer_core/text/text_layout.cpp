/*
 * Lays out span lists through the render context's layout cache, so that concurrent misses on one
 * key shape the text only once, and measures text nodes block by block. `layout_spans` looks the
 * key up, joins the span texts, and then either waits for another thread's flight or registers its
 * own. It shapes, stores the result in the cache and ends the flight. `LayoutFlights` keeps its
 * flights in a multimap by hash under one mutex and tells colliding keys apart by comparing the
 * full key.
 */
#include "renderer_core/text/text_layout.hpp"

#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "renderer_core/render_context.hpp"
#include "renderer_core/text/glyph_cache.hpp"
#include "renderer_core/text/layout_flights.hpp"
#include "renderer_core/text/text_shaper.hpp"
#include "renderer_core/text/thread_resources.hpp"

namespace renderer_core {

namespace {

// One style per span, in span order, so that style index i matches the `span_index` i that
// `join_span_texts` puts in the ranges.
GlyphLayoutRef shape_spans(RenderContext& render, ThreadResources& resources,
                           std::span<const RenderTextSpan* const> spans, const JoinedText& joined) {
  std::vector<ShapingStyle> styles;
  styles.reserve(spans.size());
  for (const RenderTextSpan* s : spans) {
    styles.push_back(ShapingStyle{s->style.font_family.value.view(),
                                  static_cast<float>(s->style.font_size.value),
                                  static_cast<float>(s->style.font_weight.value),
                                  s->style.italic.value ? FontStyle::Italic : FontStyle::Normal});
  }
  return std::make_shared<const GlyphLayout>(
      shape_joined_text(resources, render.glyph_shapes(), joined, styles));
}

}  // namespace

// Different keys can share a hash bucket, so only a full key match joins an existing flight;
// otherwise the caller's flight is registered under the same lock, and later callers with that key
// wait on it.
std::shared_ptr<LayoutFlight> LayoutFlights::join(const HashedKey& key, std::shared_ptr<LayoutFlight>& own) {
  std::lock_guard lock(mutex_);
  auto [begin, end] = entries_.equal_range(key.hash);
  for (auto it = begin; it != end; ++it) {
    if (it->second->key == key.key) return it->second;
  }
  own = std::make_shared<LayoutFlight>();
  own->key = key.key;
  entries_.emplace(key.hash, own);
  return nullptr;
}

// The entry is removed before the result is published, so a later miss registers a new flight
// instead of joining one that has already ended.
void LayoutFlights::finish(std::uint64_t hash, const std::shared_ptr<LayoutFlight>& own,
                           GlyphLayoutRef layout) {
  {
    std::lock_guard lock(mutex_);
    auto [begin, end] = entries_.equal_range(hash);
    for (auto it = begin; it != end; ++it) {
      if (it->second == own) {
        entries_.erase(it);
        break;
      }
    }
  }
  {
    // `layout` and `done` are set under the flight's mutex before notifying, so a waiter's
    // predicate cannot miss them.
    std::lock_guard lock(own->mutex);
    own->layout = std::move(layout);
    own->done = true;
  }
  own->cv.notify_all();
}

std::size_t GlyphLayout::bytes() const {
  std::size_t n = sizeof(GlyphLayout) + glyphs.capacity() * sizeof(GlyphOutline) +
                  shapes.capacity() * sizeof(GlyphShapeRef);
  // Shapes are counted whole even when other layouts share them, as the header describes.
  for (const GlyphShapeRef& shape : shapes) n += shape->bytes();
  return n;
}

GlyphLayoutRef layout_spans(RenderContext& render, ThreadResources& resources,
                            std::span<const RenderTextSpan* const> spans) {
  GlyphCache& cache = render.layouts();
  LayoutFlights& flights = render.layout_flights();
  HashedKey key = cache.hashed(make_glyph_cache_key(spans, resources.sync_fonts()));
  if (GlyphLayoutRef hit = cache.lookup(key)) return hit;

  JoinedText joined = join_span_texts(spans);
  // Only a single span with empty text gets here, since two spans always add a separator; the
  // result is neither cached nor registered as a flight.
  if (joined.text.empty()) return std::make_shared<const GlyphLayout>();

  std::shared_ptr<LayoutFlight> own;
  if (std::shared_ptr<LayoutFlight> other = flights.join(key, own)) {
    std::unique_lock lock(other->mutex);
    other->cv.wait(lock, [&] { return other->done; });
    // A null layout means the maker failed, so this thread shapes the text itself and neither
    // caches nor publishes the result.
    if (other->layout) return other->layout;
    lock.unlock();
    return shape_spans(render, resources, spans, joined);
  }
  // Waiters are released however this ends (an allocation failure too).
  struct Finish {
    LayoutFlights& flights;
    std::uint64_t hash;
    std::shared_ptr<LayoutFlight> own;
    GlyphLayoutRef layout;
    ~Finish() { flights.finish(hash, own, std::move(layout)); }
  } finish{flights, key.hash, own, nullptr};
  GlyphLayoutRef layout = shape_spans(render, resources, spans, joined);
  // This is set before `cache.store`, so if storing throws, the waiters still receive the finished
  // layout.
  finish.layout = layout;
  cache.store(std::move(key), layout);
  return layout;
}

// For spans "ab" and "c", the text is "ab", then the 3-byte separator, then "c", with ranges
// {0,5,0} and {5,6,1}; the last span has no separator.
JoinedText join_span_texts(std::span<const RenderTextSpan* const> spans) {
  JoinedText out;
  std::size_t total = 0;
  for (const RenderTextSpan* s : spans) total += s->text.size() + kSpanSeparator.size();
  out.text.reserve(total);
  out.ranges.reserve(spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i) {
    std::size_t start = out.text.size();
    out.text.append(spans[i]->text.view());
    if (i + 1 < spans.size()) out.text.append(kSpanSeparator);
    out.ranges.push_back(SpanRange{start, out.text.size(), i});
  }
  return out;
}

void collect_spans(const TextChild& child, SpanList& out) {
  if (const auto* span = std::get_if<RenderTextSpan>(&child)) {
    out.push_back(span);
    return;
  }
  for (const TextChild& c : std::get<RenderTextGroup>(child).children) collect_spans(c, out);
}

// Once a group matches `target`, every span beneath it is marked through `inherited`.
void collect_spans_marked(const TextChild& child, std::uint64_t target, bool inherited,
                          std::vector<MarkedSpan>& out) {
  if (const auto* span = std::get_if<RenderTextSpan>(&child)) {
    out.push_back(MarkedSpan{inherited || span->id == target, span});
    return;
  }
  const auto& group = std::get<RenderTextGroup>(child);
  for (const TextChild& c : group.children)
    collect_spans_marked(c, target, inherited || group.id == target, out);
}

// The thread's resources are taken once and reused for every block; a child without spans adds no
// size.
TextSize measure_text(RenderContext& render, const std::vector<TextChild>& children) {
  TextSize size;
  auto resources = thread_resources(render.fonts());
  SpanList spans;
  for (const TextChild& child : children) {
    spans.clear();
    collect_spans(child, spans);
    if (spans.empty()) continue;
    GlyphLayoutRef layout = layout_spans(render, *resources, spans);
    size.width = std::fmax(size.width, layout->width);
    size.height += layout->height;
  }
  return size;
}

}  // namespace renderer_core
