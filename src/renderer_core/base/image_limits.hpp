#pragma once
// Bounds on what reading an outside image may cost. A file, entry or picture
// beyond them is "no image", never an allocation that can end the process.

#include <cstdint>

namespace renderer_core {

// Largest image file read into memory (SVG, PNG, JPEG, OpenRaster).
inline constexpr std::uint64_t kMaxImageFileBytes = 256ull << 20;
// Largest SVG document after gzip decompression (SVGZ).
inline constexpr std::uint64_t kMaxSvgBytes = 64ull << 20;
// Largest stack.xml of an OpenRaster file.
inline constexpr std::uint64_t kMaxOraStackBytes = 16ull << 20;
// A decoded picture: at most this many pixels a side (what the raster
// library can draw) and in all (1 GiB of premultiplied pixels).
inline constexpr std::uint32_t kMaxPictureSide = 32767;
inline constexpr std::uint64_t kMaxPicturePixels = 1ull << 28;
// All layers of one OpenRaster file together.
inline constexpr std::uint64_t kMaxOraTotalPixels = 1ull << 28;

}  // namespace renderer_core
