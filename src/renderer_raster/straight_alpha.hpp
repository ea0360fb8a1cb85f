#pragma once
// Premultiplied ARGB32 words to straight (not premultiplied) R, G, B, A
// bytes, the form PNG stores: a pixel with alpha 255 keeps its colour, one
// with alpha 0 becomes 0, 0, 0, 0, and otherwise each colour byte c becomes
// c * 255 / a rounded to the nearest integer (halves up), at most 255.
//
// Rendered frames are mostly opaque, so pixels go in blocks of 16: a block
// whose pixels all have alpha 255 is a fixed byte shuffle and one whose
// pixels all have alpha 0 is zeros, both done on 128-bit vectors (GCC's
// generic vector types, SSE2 on x86-64); only the rare mixed blocks go
// pixel by pixel. Inline, so that the PNG encoder filters each block while
// it is still in registers.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace renderer_raster::straight_alpha {

static_assert(std::endian::native == std::endian::little);

// Pixels converted at once: 64 bytes, one cache line of output.
inline constexpr std::size_t kBlock = 16;
inline constexpr std::size_t kVectors = kBlock / 4;

using u32x4 = std::uint32_t __attribute__((vector_size(16)));
using u8x16 = std::uint8_t __attribute__((vector_size(16)));
using u64x2 = std::uint64_t __attribute__((vector_size(16)));

// The block functions are always inlined, so that a caller compiled for a
// wider instruction set (the PNG encoder's AVX2 variant) gets them so too.
#define QM_BLOCK_INLINE [[gnu::always_inline]] inline

QM_BLOCK_INLINE u32x4 load(const void* p) {
  u32x4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
QM_BLOCK_INLINE void store(void* p, u32x4 v) {
  std::memcpy(p, &v, sizeof v);
}

// Four opaque ARGB words to the bytes R, G, B, A in memory order.
QM_BLOCK_INLINE u32x4 opaque_to_rgba(u32x4 w) {
  return (w & 0xFF00FF00u) | ((w >> 16) & 0xFFu) | ((w & 0xFFu) << 16);
}

enum class Kind { Opaque, Transparent, Mixed };

// What the alphas of one block of four vectors are.
QM_BLOCK_INLINE Kind classify(const u32x4 (&v)[kVectors]) {
  // The alpha bits missing somewhere, and those present somewhere, folded
  // into two 64-bit halves.
  const u64x2 missing = reinterpret_cast<u64x2>(~(v[0] & v[1] & v[2] & v[3]) & 0xFF000000u);
  const u64x2 present = reinterpret_cast<u64x2>((v[0] | v[1] | v[2] | v[3]) & 0xFF000000u);
  if ((missing[0] | missing[1]) == 0) return Kind::Opaque;
  if ((present[0] | present[1]) == 0) return Kind::Transparent;
  return Kind::Mixed;
}

// ceil(2^24 / a) for a = 1 ... 255 (index 0 unused). For every alpha a from
// 1 to 254 and every colour byte c (also those above a),
// ((c * 255 + a / 2) * m[a]) >> 24 equals (c * 255 + a / 2) / a, which is
// c * 255 / a rounded half up: the division becomes one multiplication.
struct Reciprocals {
  std::uint32_t m[256];
  constexpr Reciprocals() : m{} {
    for (std::uint32_t a = 1; a < 256; ++a) m[a] = ((std::uint32_t{1} << 24) + a - 1) / a;
  }
};
inline constexpr Reciprocals kReciprocals{};

// One pixel of any alpha, written as four bytes R, G, B, A.
inline void pixel(std::uint32_t w, std::uint8_t* out) {
  const std::uint32_t a = w >> 24;
  if (a == 255) {
    const std::uint32_t rgba = (w & 0xFF00FF00u) | ((w >> 16) & 0xFFu) | ((w & 0xFFu) << 16);
    std::memcpy(out, &rgba, 4);
    return;
  }
  if (a == 0) {
    std::memset(out, 0, 4);
    return;
  }
  const std::uint64_t m = kReciprocals.m[a];
  const std::uint32_t half = a / 2;
  const std::uint32_t c[3] = {(w >> 16) & 0xFFu, (w >> 8) & 0xFFu, w & 0xFFu};
  for (int i = 0; i < 3; ++i) {
    const std::uint32_t v = static_cast<std::uint32_t>(((c[i] * 255u + half) * m) >> 24);
    out[i] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
  }
  out[3] = static_cast<std::uint8_t>(a);
}

// A block of mixed alphas, pixel by pixel.
[[gnu::noinline]] inline void mixed_block(const std::uint32_t* src, std::uint8_t* out) {
  for (std::size_t k = 0; k < kBlock; ++k) pixel(src[k], out + 4 * k);
}

// kBlock pixels to 4 * kBlock bytes, as four vectors.
QM_BLOCK_INLINE void block(const std::uint32_t* src, u32x4 (&out)[kVectors]) {
  u32x4 v[kVectors];
#pragma GCC unroll 4
  for (std::size_t k = 0; k < kVectors; ++k) v[k] = load(src + 4 * k);
  switch (classify(v)) {
    case Kind::Opaque:
#pragma GCC unroll 4
      for (std::size_t k = 0; k < kVectors; ++k) out[k] = opaque_to_rgba(v[k]);
      break;
    case Kind::Transparent:
#pragma GCC unroll 4
      for (std::size_t k = 0; k < kVectors; ++k) out[k] = u32x4{0, 0, 0, 0};
      break;
    case Kind::Mixed: {
      std::uint8_t bytes[4 * kBlock];
      mixed_block(src, bytes);
#pragma GCC unroll 4
      for (std::size_t k = 0; k < kVectors; ++k) out[k] = load(bytes + 16 * k);
      break;
    }
  }
}

}  // namespace renderer_raster::straight_alpha
