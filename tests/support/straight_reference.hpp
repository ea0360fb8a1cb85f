#pragma once
// The straight RGBA bytes PNG files must hold for premultiplied pixels,
// computed the slow, obvious way, to check the encoder against: alpha 255
// unchanged, alpha 0 as 0, 0, 0, 0, otherwise c * 255 / a rounded half up
// and at most 255.

#include <array>
#include <cstdint>
#include <vector>

#include "renderer_raster/pixmap.hpp"

namespace qm_test {

inline std::array<std::uint8_t, 4> reference_straight(std::uint32_t word) {
  const unsigned a = word >> 24;
  const unsigned c[3] = {word >> 16 & 255, word >> 8 & 255, word & 255};
  std::array<std::uint8_t, 4> out{0, 0, 0, 0};
  if (a == 0) return out;
  for (int i = 0; i < 3; ++i) {
    const double v = static_cast<double>(c[i]) * 255.0 / a;
    const unsigned r = static_cast<unsigned>(v + 0.5);
    out[i] = static_cast<std::uint8_t>(r > 255 ? 255 : r);
  }
  out[3] = static_cast<std::uint8_t>(a);
  return out;
}

// Every pixel of `p` so, row-major. The rule is tabled once for every alpha
// and colour byte, as frames have millions of pixels.
inline std::vector<std::uint8_t> reference_rgba(const renderer_raster::Pixmap& p) {
  static const std::vector<std::uint8_t> table = [] {
    std::vector<std::uint8_t> t(256 * 256);
    for (std::uint32_t a = 0; a < 256; ++a)
      for (std::uint32_t c = 0; c < 256; ++c) t[a * 256 + c] = reference_straight(a << 24 | c << 16)[0];
    return t;
  }();
  const auto words = p.words();
  std::vector<std::uint8_t> out(words.size() * 4);
  std::uint8_t* o = out.data();
  for (std::uint32_t w : words) {
    const std::uint8_t* row = &table[(w >> 24) * 256];
    o[0] = row[w >> 16 & 255];
    o[1] = row[w >> 8 & 255];
    o[2] = row[w & 255];
    o[3] = static_cast<std::uint8_t>(w >> 24);
    o += 4;
  }
  return out;
}

}  // namespace qm_test
