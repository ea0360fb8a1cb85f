#include "renderer_raster/png_encode.hpp"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <string>

namespace renderer_raster {

namespace {

struct CtxDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxDeleter>;

common::Error spng_error(int rc) {
  return common::Error(std::string("PNG encoding failed: ") + spng_strerror(rc));
}

int append_bytes(spng_ctx*, void* user, void* src, std::size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(user);
  const auto* bytes = static_cast<const std::uint8_t*>(src);
  try {
    out->insert(out->end(), bytes, bytes + length);
  } catch (const std::bad_alloc&) {
    return SPNG_IO_ERROR;
  }
  return 0;
}

int filter_choice(PngFilter filter) {
  switch (filter) {
    case PngFilter::None:
      return SPNG_DISABLE_FILTERING;
    case PngFilter::Sub:
      return SPNG_FILTER_CHOICE_SUB;
    case PngFilter::Up:
      return SPNG_FILTER_CHOICE_UP;
    case PngFilter::Adaptive:
      return SPNG_FILTER_CHOICE_ALL;
  }
  return SPNG_DISABLE_FILTERING;
}

int zlib_strategy(PngStrategy strategy) {
  switch (strategy) {
    case PngStrategy::Default:
      return Z_DEFAULT_STRATEGY;
    case PngStrategy::Filtered:
      return Z_FILTERED;
    case PngStrategy::Rle:
      return Z_RLE;
  }
  return Z_DEFAULT_STRATEGY;
}

// A context that writes an RGBA8 PNG of the given size into `out`.
common::Result<Ctx> start_encoder(std::vector<std::uint8_t>& out, std::uint32_t width, std::uint32_t height,
                                  const PngOptions& options) {
  Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return common::Error("PNG encoding failed: out of memory");
  int rc = spng_set_png_stream(ctx.get(), append_bytes, &out);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (rc == 0) rc = spng_set_ihdr(ctx.get(), &ihdr);
  if (rc == 0) rc = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, options.compression_level);
  if (rc == 0) rc = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, filter_choice(options.filter));
  if (rc == 0)
    rc = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, zlib_strategy(options.strategy));
  if (rc != 0) return spng_error(rc);
  return ctx;
}

// Rough size of the result, so that the output grows a few times at most.
std::size_t expected_bytes(std::uint32_t width, std::uint32_t height) {
  return std::min<std::size_t>(std::size_t{width} * height / 8, std::size_t{1} << 18) + 1024;
}

}  // namespace

common::Result<std::vector<std::uint8_t>> encode_png(const Pixmap& pixmap, const PngOptions& options) {
  const std::uint32_t width = pixmap.width();
  const std::uint32_t height = pixmap.height();
  std::vector<std::uint8_t> out;
  out.reserve(expected_bytes(width, height));
  QM_TRY(Ctx ctx, start_encoder(out, width, height, options));

  int rc =
      spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  if (rc != 0) return spng_error(rc);
  const std::span<const std::uint32_t> words = pixmap.words();
  std::vector<std::uint8_t> row(std::size_t{width} * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    words_to_rgba_straight(words.subspan(std::size_t{y} * width, width), row);
    rc = spng_encode_row(ctx.get(), row.data(), row.size());
    if (rc != 0 && !(rc == SPNG_EOI && y + 1 == height)) return spng_error(rc);
  }
  return out;
}

common::Result<std::vector<std::uint8_t>> encode_png_rgba(std::span<const std::uint8_t> rgba,
                                                          std::uint32_t width, std::uint32_t height,
                                                          const PngOptions& options) {
  if (rgba.size() / 4 < std::uint64_t{width} * height)
    return common::Error("PNG encoding failed: pixel data is shorter than the picture");
  std::vector<std::uint8_t> out;
  out.reserve(expected_bytes(width, height));
  QM_TRY(Ctx ctx, start_encoder(out, width, height, options));
  const int rc = spng_encode_image(ctx.get(), rgba.data(), std::size_t{width} * height * 4, SPNG_FMT_PNG,
                                   SPNG_ENCODE_FINALIZE);
  if (rc != 0) return spng_error(rc);
  return out;
}

}  // namespace renderer_raster
