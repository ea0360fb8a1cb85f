#pragma once
// Decoded picture pixels, premultiplied, in the 2D library's native pixel
// form: one 32-bit word per pixel, alpha in the top byte, then red, green and
// blue (cairo's ARGB32). Both back ends draw this without a conversion; use
// `rgba` for the bytes in red, green, blue, alpha order.

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace renderer_core {

struct ImagePixmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // width × height words, row by row from the top; stride = 4 × width bytes.
  std::vector<std::uint8_t> data;

  [[nodiscard]] std::size_t stride() const { return static_cast<std::size_t>(width) * 4; }

  [[nodiscard]] std::uint32_t word(std::uint32_t x, std::uint32_t y) const {
    std::uint32_t w;
    std::memcpy(&w, data.data() + y * stride() + static_cast<std::size_t>(x) * 4, 4);
    return w;
  }
  // The premultiplied pixel as red, green, blue, alpha bytes.
  [[nodiscard]] std::array<std::uint8_t, 4> rgba(std::uint32_t x, std::uint32_t y) const {
    const std::uint32_t w = word(x, y);
    return {static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w),
            static_cast<std::uint8_t>(w >> 24)};
  }
};

}  // namespace renderer_core
