#pragma once
// PNG encoding of frames (the `render-png` files, the `/frame` previews and
// the exports): 8-bit RGBA with straight (not premultiplied) alpha, in one
// IDAT chunk of zlib data compressed by ISA-L's igzip. We write the chunks
// ourselves; libspng only decodes.
//
// Pixmaps hold premultiplied pixels; each row is converted (the rule of
// `Pixmap::rgba_straight`) and filtered in one vectorised pass into a band
// buffer that deflate then takes whole. The band, the deflate state and
// the output buffer belong to the calling thread and are reused for its
// next frame. The same pixmap and options always give the same bytes, on
// any thread and in any run.
//
// The defaults were chosen with bench/frame_stages.cpp on rendered 1080p
// frames of the demo and of the mixed scene: igzip level 1 with the Up
// filter encodes them about six and five times faster than libspng over
// zlib level 2 without filters did (2-2.5 and 5.5-7 ms against 14-16 and
// 33 ms on one machine); the mixed scene's files are 14 % smaller, the
// demo's flat frames 2 % larger. Levels 1 and 2 cost about the same (2
// makes files 1 % smaller), level 3 costs three to six times as much,
// level 0 makes flat frames half as large again, and Up beats None and Sub
// on everything but flat artwork, where None is 3 % smaller. Every setting
// decodes to the same pixels.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "renderer_raster/pixmap.hpp"

namespace renderer_raster {

// The PNG row filter, the same for every row.
enum class PngFilter {
  None,  // rows as they are
  Sub,   // each byte minus the byte of the pixel to its left
  Up,    // each byte minus the byte above it
};

struct PngOptions {
  int level = 1;  // igzip compression level, 0 to 3
  PngFilter filter = PngFilter::Up;
};

// The pixmap as a PNG file.
common::Result<std::vector<std::uint8_t>> encode_png(const Pixmap& pixmap, const PngOptions& options = {});

// Takes a finished PNG file; its bytes stay valid during the call only.
using PngWriter = std::function<common::Status(std::span<const std::uint8_t>)>;

// The same file handed to `write` where the encoder made it, in the
// calling thread's own buffer, instead of copied into a vector: a frame
// written to disk is not copied once more into fresh pages. Fails as
// `encode_png` does, or with the error `write` returns. `write` must not
// encode on this thread.
common::Status write_png(const Pixmap& pixmap, const PngWriter& write, const PngOptions& options = {});

// Straight R, G, B, A bytes (4 * width * height, row-major) as a PNG file.
common::Result<std::vector<std::uint8_t>> encode_png_rgba(std::span<const std::uint8_t> rgba,
                                                          std::uint32_t width, std::uint32_t height,
                                                          const PngOptions& options = {});

namespace png_encode_testing {
// Makes the calling thread's encoder take the baseline (SSE2) row pass even
// where the AVX2 one would run, so that tests cover both. For tests only.
void use_baseline_row_pass(bool on);
}  // namespace png_encode_testing

}  // namespace renderer_raster
