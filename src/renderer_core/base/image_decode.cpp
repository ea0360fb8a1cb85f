/*
 * Decodes PNG through spng and JPEG through libjpeg-turbo into one RGBA8 buffer per picture.
 * decode_picture picks the decoder from the leading bytes. Each decoder reads the header, checks
 * the size with within_limits, allocates exactly width×height×4 bytes, decodes into them and
 * premultiplies. Any failing step returns nullopt, and the library context is freed by its
 * unique_ptr deleter.
 */
#include "renderer_core/base/image_decode.hpp"

#include <spng.h>
#include <turbojpeg.h>

#include <cstring>
#include <memory>
#include <new>

namespace renderer_core {

namespace {

// spng's own bound on a chunk (and on all ancillary chunks kept): generous
// for real pictures, small enough that a forged length costs little.
constexpr std::size_t kMaxPngChunk = 64u << 20;

bool within_limits(std::uint64_t w, std::uint64_t h, std::uint64_t max_pixels) {
  // Callers pass values from 32-bit fields, so the 64-bit product cannot wrap. Both caps apply:
  // for 4000×3000, 12,000,000 must be within max_pixels and within kMaxPicturePixels, so a larger
  // max_pixels never lifts the fixed cap.
  if (w == 0 || h == 0 || w > kMaxPictureSide || h > kMaxPictureSide) return false;
  return w * h <= max_pixels && w * h <= kMaxPicturePixels;
}

bool is_png(std::span<const std::uint8_t> b) {
  static constexpr std::uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return b.size() >= 8 && std::memcmp(b.data(), kSig, 8) == 0;
}

bool is_jpeg(std::span<const std::uint8_t> b) {
  // FF D8 is the start-of-image marker, and the third FF begins the marker that follows it.
  return b.size() >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff;
}

// The decoded-pixel buffer; a failed allocation is a failed decode, not an abort.
PixelBuffer allocate(std::size_t n, bool& ok) {
  ok = true;
  try {
    return PixelBuffer(n);
  } catch (const std::bad_alloc&) {
    ok = false;
    return {};
  }
}

struct SpngFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

std::optional<ImagePixmap> decode_png(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels) {
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(0));
  if (!ctx) return std::nullopt;
  // spng itself refuses oversized sides and chunks while it parses, before any check of ours runs.
  spng_set_image_limits(ctx.get(), kMaxPictureSide, kMaxPictureSide);
  spng_set_chunk_limits(ctx.get(), kMaxPngChunk, kMaxPngChunk);
  if (spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) != 0) return std::nullopt;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return std::nullopt;
  if (!within_limits(ihdr.width, ihdr.height, max_pixels)) return std::nullopt;
  std::size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0) return std::nullopt;
  // Any other size means RGBA8 output would not fill exactly width×height×4 bytes (100×50 gives
  // 20000), so decoding is refused.
  if (size != static_cast<std::size_t>(ihdr.width) * ihdr.height * 4) return std::nullopt;
  bool ok = false;
  ImagePixmap out;
  out.data = allocate(size, ok);
  if (!ok) return std::nullopt;
  // SPNG_DECODE_TRNS turns a tRNS chunk's transparency into alpha.
  if (spng_decode_image(ctx.get(), out.data.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0) {
    return std::nullopt;
  }
  out.width = ihdr.width;
  out.height = ihdr.height;
  premultiply_rgba(out.data);
  return out;
}

struct TjFree {
  void operator()(void* h) const { tjDestroy(h); }
};

std::optional<ImagePixmap> decode_jpeg(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels) {
  std::unique_ptr<void, TjFree> tj(tjInitDecompress());
  if (!tj) return std::nullopt;
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  // The header alone says how much the picture needs; refuse before allocating.
  if (tjDecompressHeader3(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &h, &subsamp,
                          &colorspace) != 0) {
    return std::nullopt;
  }
  if (w <= 0 || h <= 0 ||
      !within_limits(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), max_pixels)) {
    return std::nullopt;
  }
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  const std::size_t size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
  bool ok = false;
  ImagePixmap out;
  out.data = allocate(size, ok);
  if (!ok) return std::nullopt;
  // Progressive files with absurd scan counts are refused rather than decoded
  // for minutes.
  const int flags = TJFLAG_LIMITSCANS;
  // Pitch 0 makes turbojpeg use w times the pixel size as the row stride, which matches the
  // tightly packed buffer.
  if (tjDecompress2(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), out.data.data(), w, 0,
                    h, cmyk ? TJPF_CMYK : TJPF_RGBA, flags) != 0) {
    // A warning (a truncated or slightly damaged stream) still yields the picture.
    if (tjGetErrorCode(tj.get()) != TJERR_WARNING) return std::nullopt;
  }
  if (cmyk) {
    // Adobe writes CMYK JPEGs inverted: each byte is 255 minus the ink.
    std::uint8_t* p = out.data.data();
    for (std::size_t i = 0; i < size; i += 4) {
      // After the inverted decode each byte already holds 255 minus the ink, so colour times k/255
      // gives RGB: no cyan (255) with k at 128 becomes 128. Alpha is set opaque, so the later
      // premultiply leaves these values unchanged.
      const unsigned k = p[i + 3];
      p[i + 0] = static_cast<std::uint8_t>(p[i + 0] * k / 255);
      p[i + 1] = static_cast<std::uint8_t>(p[i + 1] * k / 255);
      p[i + 2] = static_cast<std::uint8_t>(p[i + 2] * k / 255);
      p[i + 3] = 255;
    }
  }
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  premultiply_rgba(out.data);
  return out;
}

}  // namespace

void premultiply_rgba(std::span<std::uint8_t> rgba) {
  std::uint8_t* p = rgba.data();
  // Bytes past the last multiple of four are left untouched.
  const std::size_t n = rgba.size() / 4;
  for (std::size_t i = 0; i < n; ++i, p += 4) {
    const std::uint32_t a = p[3];
    const std::uint32_t r = p[0] * a / 255;
    const std::uint32_t g = p[1] * a / 255;
    const std::uint32_t b = p[2] * a / 255;
    // Alpha goes in the top byte, and memcpy stores the word in host byte order. For r 200 and a
    // 128, r becomes 200·128/255 = 100.
    const std::uint32_t word = (a << 24) | (r << 16) | (g << 8) | b;
    std::memcpy(p, &word, 4);
  }
}

std::optional<ImagePixmap> decode_picture(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels) {
  if (is_png(bytes)) return decode_png(bytes, max_pixels);
  if (is_jpeg(bytes)) return decode_jpeg(bytes, max_pixels);
  return std::nullopt;
}

}  // namespace renderer_core
