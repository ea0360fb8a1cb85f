#pragma once
// What the render side may keep between frames, cache by cache, and what a
// PDF page may hold until it is written: the one place its budgets are set.
// A render context (render_context.hpp) hands each of its caches its
// budget; tests make contexts with smaller ones.

#include <cstddef>
#include <cstdint>

namespace renderer_core {

struct RenderBudgets {
  // The image cache: the bytes it may hold in entries no drawing uses, one
  // picture at the size limit (2^28 pixels) and then some.
  std::uint64_t image_bytes = std::uint64_t{1536} << 20;
  // The layout cache (`GlyphCache`): a prune after a job keeps this many of
  // the most recently used layouts, and of those only as many, newest
  // first, as fit in `layout_bytes` (the newest always stays, however large:
  // a frame that shows one huge text lays it out once, not once per frame).
  std::size_t layout_entries = 2048;
  std::size_t layout_bytes = std::size_t{128} << 20;
  // The decoded pictures of colour glyphs (a picture of the largest size,
  // 1024 × 1024, takes 4 MiB).
  std::size_t glyph_picture_bytes = std::size_t{64} << 20;
  // The pixels of the pictures one SVG drawing on a PDF page makes (the
  // results of its filters and masks, each as large as its canvas at the
  // page's resolution, all held until the page is written): a drawing that
  // would make more makes them at a lower resolution (image/svg_routes.hpp).
  // As many as a frame may have (2^28, 1 GiB).
  std::uint64_t svg_picture_pixels = std::uint64_t{1} << 28;
};

}  // namespace renderer_core
