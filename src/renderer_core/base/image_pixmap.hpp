#pragma once
// Decoded picture pixels, premultiplied, in the 2D library's native pixel
// form: one 32-bit word per pixel, alpha in the top byte, then red, green and
// blue (cairo's ARGB32). Both back ends draw this without a conversion; use
// `rgba` for the bytes in red, green, blue, alpha order.

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace renderer_core {

// Leaves new bytes uninitialised: decoders write every byte, and zeroing a
// large picture first would cost as much as a good part of decoding it.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using PixelBuffer = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

struct ImagePixmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // width × height words, row by row from the top; stride = 4 × width bytes.
  PixelBuffer data;

  [[nodiscard]] std::size_t stride() const { return static_cast<std::size_t>(width) * 4; }

  [[nodiscard]] std::uint32_t word(std::uint32_t x, std::uint32_t y) const {
    std::uint32_t w;
    std::memcpy(&w, data.data() + y * stride() + static_cast<std::size_t>(x) * 4, 4);
    return w;
  }
  // The premultiplied pixel as red, green, blue, alpha bytes.
  [[nodiscard]] std::array<std::uint8_t, 4> rgba(std::uint32_t x, std::uint32_t y) const {
    const std::uint32_t w = word(x, y);
    return {static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 8),
            static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 24)};
  }
};

}  // namespace renderer_core
