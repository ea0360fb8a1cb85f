#pragma once
// The colour pictures of glyphs without outline (the emoji of CBDT and sbix
// fonts). A layout holds each such glyph's PNG as its font stores it, a view
// of the font's own bytes that costs nothing of its own; the pixels are
// decoded when the glyph is drawn, into the render context's cache
// (render_context.hpp), which keeps the most recently drawn pictures up to a
// byte budget. A text of a thousand
// different large pictures thus costs the budget, not a thousand decoded
// pictures per layout: those beyond the budget are decoded again each time
// they are drawn.

#include <hb.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>

#include "renderer_core/base/image_pixmap.hpp"
#include "renderer_core/base/render_budgets.hpp"

namespace renderer_core {

// A glyph's PNG: a view of its font's data, which it keeps alive.
class GlyphPng {
 public:
  explicit GlyphPng(hb_blob_t* blob) : blob_(blob) {}  // takes over the reference
  GlyphPng(const GlyphPng&) = delete;
  GlyphPng& operator=(const GlyphPng&) = delete;
  ~GlyphPng() { hb_blob_destroy(blob_); }

  std::span<const std::uint8_t> bytes() const;

 private:
  hb_blob_t* blob_;
};
using GlyphPngRef = std::shared_ptr<const GlyphPng>;
using GlyphPixelsRef = std::shared_ptr<const ImagePixmap>;

class GlyphPictureCache {
 public:
  // A picture larger than this is refused (a strike's bitmaps are a few
  // hundred pixels a side).
  static constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 20;

  // `budget`: what the decoded pictures may take in all.
  explicit GlyphPictureCache(std::size_t budget = RenderBudgets{}.glyph_picture_bytes) : budget_(budget) {}
  GlyphPictureCache(const GlyphPictureCache&) = delete;
  GlyphPictureCache& operator=(const GlyphPictureCache&) = delete;

  // The pixels of the PNG, decoded now unless the cache has them; null
  // when it does not decode (remembered as well). Holders keep pixels the
  // cache has let go of.
  GlyphPixelsRef pixels(const GlyphPngRef& png);

  // What the cache holds, as its budget counts it; pictures; decodes so
  // far (for tests and measurements).
  std::size_t bytes() const;
  std::size_t size() const;
  std::uint64_t decodes() const;
  // Sets the budget (the context's unless set; tests lower it), kept to from the
  // next decode on; returns the one it replaces.
  std::size_t set_budget(std::size_t bytes);
  void clear();

 private:
  struct Entry {
    const std::uint8_t* key;
    GlyphPngRef png;  // keeps the key's bytes, and so its address, in use
    GlyphPixelsRef pixels;
    std::size_t bytes;
  };
  // Most recently used first.
  using List = std::list<Entry>;

  mutable std::mutex mutex_;
  List entries_;
  std::unordered_map<const std::uint8_t*, List::iterator> by_key_;
  std::size_t budget_;
  std::size_t bytes_ = 0;
  std::uint64_t decodes_ = 0;
};

}  // namespace renderer_core
