#pragma once
// Decodes a PNG file or buffer with libspng, for checking what the encoder
// and the batch commands wrote: the header as stored and the pixels as
// 8-bit straight RGBA.

#include <spng.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace qm_test {

struct DecodedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 0;
  int color_type = 0;              // SPNG_COLOR_TYPE_*
  std::vector<std::uint8_t> rgba;  // 4 bytes per pixel, row-major

  std::vector<std::uint8_t> pixel(std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (std::size_t{y} * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
  }
};

inline std::optional<DecodedPng> decode_png(const void* data, std::size_t size) {
  spng_ctx* ctx = spng_ctx_new(0);
  if (!ctx) return std::nullopt;
  DecodedPng out;
  spng_ihdr ihdr{};
  std::size_t bytes = 0;
  bool ok = spng_set_png_buffer(ctx, data, size) == 0 && spng_get_ihdr(ctx, &ihdr) == 0 &&
            spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &bytes) == 0;
  if (ok) {
    out.rgba.resize(bytes);
    ok = spng_decode_image(ctx, out.rgba.data(), bytes, SPNG_FMT_RGBA8, 0) == 0;
  }
  spng_ctx_free(ctx);
  if (!ok) return std::nullopt;
  out.width = ihdr.width;
  out.height = ihdr.height;
  out.bit_depth = ihdr.bit_depth;
  out.color_type = ihdr.color_type;
  return out;
}

inline std::optional<DecodedPng> decode_png_file(const std::string& path) {
  const std::string bytes = read_file(path);
  return decode_png(bytes.data(), bytes.size());
}

}  // namespace qm_test
