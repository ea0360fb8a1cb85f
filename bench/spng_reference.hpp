#pragma once
// The PNG encoder the frame jobs used before igzip: libspng over zlib,
// rows converted one at a time and handed to spng_encode_row. Kept here
// only so that the encoder table shows both on the same frames.

#include <spng.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "renderer_raster/pixmap.hpp"

namespace spng_reference {

// zlib `level`; `up` picks the Up filter instead of none.
inline std::optional<std::vector<std::uint8_t>> encode(const renderer_raster::Pixmap& pixmap, int level,
                                                       bool up) {
  struct Free {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
  };
  std::unique_ptr<spng_ctx, Free> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  std::vector<std::uint8_t> out;
  out.reserve(std::min<std::size_t>(pixmap.pixel_count() / 8, std::size_t{1} << 18) + 1024);
  auto append = [](spng_ctx*, void* user, void* src, std::size_t length) {
    auto* o = static_cast<std::vector<std::uint8_t>*>(user);
    o->insert(o->end(), static_cast<std::uint8_t*>(src), static_cast<std::uint8_t*>(src) + length);
    return 0;
  };
  spng_set_png_stream(ctx.get(), append, &out);
  spng_ihdr ihdr{};
  ihdr.width = pixmap.width();
  ihdr.height = pixmap.height();
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx.get(), &ihdr);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, level);
  spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, up ? SPNG_FILTER_CHOICE_UP : SPNG_DISABLE_FILTERING);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, Z_DEFAULT_STRATEGY);
  if (spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE))
    return std::nullopt;
  const auto words = pixmap.words();
  const std::uint32_t w = pixmap.width();
  std::vector<std::uint8_t> row(std::size_t{w} * 4);
  for (std::uint32_t y = 0; y < pixmap.height(); ++y) {
    renderer_raster::words_to_rgba_straight(words.subspan(std::size_t{y} * w, w), row);
    const int rc = spng_encode_row(ctx.get(), row.data(), row.size());
    if (rc != 0 && !(rc == SPNG_EOI && y + 1 == pixmap.height())) return std::nullopt;
  }
  return out;
}

}  // namespace spng_reference
