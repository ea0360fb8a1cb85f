#pragma once
// OpenRaster pictures: a zip archive with an XML layer stack (stack.xml) and
// one PNG per layer.

#include <cstdint>
#include <memory>
#include <vector>

#include "renderer_core/image/image_cache.hpp"

namespace renderer_core {

// The entry for an OpenRaster file's bytes: the canvas size from the root
// element's w and h, the decoded layers bottom first and every layer name.
// Null when the bytes are no zip, stack.xml is missing, damaged or no UTF-8
// XML, or the size is absent or no number. Layers whose image is missing or
// does not decode are left out silently (their names stay listed).
std::shared_ptr<ImageEntry> load_openraster(std::vector<std::uint8_t> bytes);

}  // namespace renderer_core
