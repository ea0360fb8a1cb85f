#pragma once
// A raster frame: width x height premultiplied pixels held in a cairo image
// surface. Pixels are stored as cairo's native ARGB32 words
// (alpha << 24 | red << 16 | green << 8 | blue, colour already multiplied by
// alpha), row by row with no padding, so the low 24 bits are the 0RGB form a
// frame-buffer presenter wants. R,G,B,A bytes are produced only at the edges
// (PNG encoding, tests).

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"

// cairo's surface, named only (<cairo.h> is for the files that draw).
typedef struct _cairo_surface cairo_surface_t;

namespace renderer_raster {

// The largest frame or offscreen we allocate: at most 32767 pixels a side
// (cairo's limit) and 2^28 pixels in all.
inline constexpr std::uint32_t kMaxPixmapSide = 32767;
inline constexpr std::uint64_t kMaxPixmapPixels = std::uint64_t{1} << 28;
[[nodiscard]] constexpr bool pixmap_size_ok(std::uint64_t w, std::uint64_t h) {
  return w >= 1 && h >= 1 && w <= kMaxPixmapSide && h <= kMaxPixmapSide && w * h <= kMaxPixmapPixels;
}

using Rgba8 = std::array<std::uint8_t, 4>;

class Pixmap {
 public:
  // A fully transparent pixmap. Fails when the size is outside the budget
  // above ("invalid scene dimensions") or cannot be allocated.
  static common::Result<Pixmap> create(std::uint32_t width, std::uint32_t height);
  // The same with every pixel set to one premultiplied ARGB32 word.
  static common::Result<Pixmap> create_filled(std::uint32_t width, std::uint32_t height, std::uint32_t word);
  // A pixmap whose words are left as its buffer holds them (zeros or an
  // earlier pixmap's pixels), for a caller that writes every word itself
  // before anything reads them: no clearing first. Fails as `create`.
  static common::Result<Pixmap> create_for_overwrite(std::uint32_t width, std::uint32_t height);
  // A pixmap holding premultiplied R, G, B, A bytes (4 * width * height of
  // them, row-major), e.g. a decoded picture.
  static common::Result<Pixmap> from_rgba_premultiplied(std::span<const std::uint8_t> rgba,
                                                        std::uint32_t width, std::uint32_t height);

  Pixmap(Pixmap&& o) noexcept : surface_(o.surface_), width_(o.width_), height_(o.height_) {
    o.surface_ = nullptr;
  }
  Pixmap& operator=(Pixmap&& o) noexcept;
  Pixmap(const Pixmap&) = delete;
  Pixmap& operator=(const Pixmap&) = delete;
  ~Pixmap();

  [[nodiscard]] std::uint32_t width() const { return width_; }
  [[nodiscard]] std::uint32_t height() const { return height_; }
  [[nodiscard]] std::size_t pixel_count() const { return std::size_t{width_} * height_; }

  // The premultiplied ARGB32 words, row-major. Call `mark_dirty` after
  // writing through them while cairo may draw again.
  [[nodiscard]] std::span<std::uint32_t> words();
  [[nodiscard]] std::span<const std::uint32_t> words() const;
  void mark_dirty();

  // Premultiplied R, G, B, A bytes of one pixel.
  [[nodiscard]] Rgba8 pixel(std::uint32_t x, std::uint32_t y) const;
  // Every pixel as premultiplied R, G, B, A bytes (4 * width * height).
  [[nodiscard]] std::vector<std::uint8_t> rgba_premultiplied() const;
  // Every pixel as straight (non-premultiplied) R, G, B, A bytes, as PNG
  // stores them: each colour byte becomes round(c * 255 / a), alpha 0 gives
  // (0, 0, 0, 0).
  [[nodiscard]] std::vector<std::uint8_t> rgba_straight() const;
  void rgba_straight(std::span<std::uint8_t> out) const;

  [[nodiscard]] cairo_surface_t* cairo_surface() const { return surface_; }

 private:
  // What a new pixmap's words start as: all 0, all one word, or left as the
  // buffer holds them for a caller that writes every one.
  enum class Start { Clear, Filled, Overwritten };
  static common::Result<Pixmap> make(std::uint32_t width, std::uint32_t height, Start start,
                                     std::uint32_t word);
  Pixmap(cairo_surface_t* s, std::uint32_t w, std::uint32_t h) : surface_(s), width_(w), height_(h) {}

  cairo_surface_t* surface_ = nullptr;
  std::uint32_t width_ = 0, height_ = 0;
};

// Premultiplied ARGB32 words as straight R, G, B, A bytes (the rule of
// `Pixmap::rgba_straight`); converts min(words.size(), out.size() / 4) pixels.
void words_to_rgba_straight(std::span<const std::uint32_t> words, std::span<std::uint8_t> out);

// Premultiplied R, G, B, A bytes of an ARGB32 word, and back.
[[nodiscard]] constexpr Rgba8 word_to_rgba(std::uint32_t w) {
  return {static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w),
          static_cast<std::uint8_t>(w >> 24)};
}
[[nodiscard]] constexpr std::uint32_t rgba_to_word(Rgba8 p) {
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

}  // namespace renderer_raster
