#pragma once
// The colour and node-identifier types that the animation model and the
// scene model share.

#include <cstdint>

namespace common {

// RGBA on the scale 0..1, stored as the CSS colour parser delivers it.
struct Color {
  float r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

inline constexpr Color kTransparent{0, 0, 0, 0};

using NodeId = std::uint32_t;
using FrameId = std::uint32_t;

}  // namespace common
