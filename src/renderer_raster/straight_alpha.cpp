/*
 * Converts premultiplied ARGB words to straight RGBA bytes, sixteen pixels per vector block and
 * then the leftover pixels one by one.
 */
#include "renderer_raster/straight_alpha.hpp"

#include <algorithm>

#include "renderer_raster/pixmap.hpp"

namespace renderer_raster {

void words_to_rgba_straight(std::span<const std::uint32_t> words, std::span<std::uint8_t> out) {
  using namespace straight_alpha;
  // Only whole pixels that fit in out are written: a 10-byte out takes two pixels.
  const std::size_t n = std::min(words.size(), out.size() / 4);
  const std::uint32_t* src = words.data();
  std::uint8_t* dst = out.data();
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    u32x4 v[kVectors];
    block(src + i, v);
#pragma GCC unroll 4
    for (std::size_t k = 0; k < kVectors; ++k) store(dst + 4 * i + 16 * k, v[k]);
  }
  for (; i < n; ++i) pixel(src[i], dst + 4 * i);
}

}  // namespace renderer_raster
