#pragma once
// The highlighting theme files of themes/, compiled into the library.

#include <span>
#include <string_view>

namespace renderer_core {

std::span<const std::string_view> embedded_themes();

}  // namespace renderer_core
