#pragma once
// PNG and JPEG decoding to premultiplied pixels. The format is recognised
// from the content, not from the file name.

#include <cstdint>
#include <optional>
#include <span>

#include "renderer_core/base/image_limits.hpp"
#include "renderer_core/base/image_pixmap.hpp"

namespace renderer_core {

// Decodes a PNG or JPEG picture to 8-bit RGBA (alpha 255 where the picture
// has none, 16-bit channels reduced to 8 bits) and premultiplies it. None on
// any decode error, an unknown format, or a picture beyond the limits
// (`max_pixels` at most `kMaxPicturePixels`), which is refused from its
// header, before anything is allocated.
std::optional<ImagePixmap> decode_picture(std::span<const std::uint8_t> bytes,
                                          std::uint64_t max_pixels = kMaxPicturePixels);

// Turns straight RGBA8 bytes (4 per pixel) into premultiplied pixels in
// place: each colour byte becomes floor(c·a/255), alpha stays; the words are
// then in `ImagePixmap`'s native form.
void premultiply_rgba(std::span<std::uint8_t> rgba);

}  // namespace renderer_core
