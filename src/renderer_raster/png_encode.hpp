#pragma once
// PNG encoding of frames: 8-bit RGBA with straight (not premultiplied)
// alpha, through libspng. Pixmaps hold premultiplied pixels; each row is
// converted as it is encoded (see `Pixmap::rgba_straight` for the rule), so
// no second frame-sized buffer is made.
//
// The defaults were chosen with bench/frame_stages.cpp on rendered 1080p
// frames: zlib level 2 without row filters encodes about six times faster
// than level 6 with adaptive filters, for files about twice the size (still
// under 100 KiB for flat artwork); levels 1 to 3 cost the same, and row
// filters cost more time in the encoder than they save in zlib. Every
// setting decodes to the same pixels.

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "renderer_raster/pixmap.hpp"

namespace renderer_raster {

enum class PngFilter {
  None,      // rows as they are
  Sub,       // each byte minus the byte of the pixel to its left
  Up,        // each byte minus the byte above it
  Adaptive,  // the encoder picks a filter per row
};

enum class PngStrategy { Default, Filtered, Rle };  // zlib's strategies

struct PngOptions {
  int compression_level = 2;  // zlib level, 0 to 9
  PngFilter filter = PngFilter::None;
  PngStrategy strategy = PngStrategy::Default;
};

// The pixmap as a PNG file.
common::Result<std::vector<std::uint8_t>> encode_png(const Pixmap& pixmap, const PngOptions& options = {});

// Straight R, G, B, A bytes (4 * width * height, row-major) as a PNG file.
common::Result<std::vector<std::uint8_t>> encode_png_rgba(std::span<const std::uint8_t> rgba,
                                                          std::uint32_t width, std::uint32_t height,
                                                          const PngOptions& options = {});

}  // namespace renderer_raster
