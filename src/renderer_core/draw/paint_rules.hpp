#pragma once
// Paint rules both back ends apply alike, so that a PDF page shows what a
// raster frame shows.

#include <algorithm>
#include <cmath>
#include <limits>

namespace renderer_core {

// The alpha of a colour painted with an opacity factor f: clamp(a * f, 0, 1),
// 0 when the product is not finite.
[[nodiscard]] inline float paint_alpha(float a, float f) {
  const float v = a * f;
  if (!std::isfinite(v)) return 0;
  return std::clamp(v, 0.0f, 1.0f);
}

// A box size a rectangle or an ellipse can be drawn with: both sides finite,
// not negative (-0 counts as 0) and below the largest 32-bit float.
[[nodiscard]] inline bool box_size_ok(float w, float h) {
  constexpr float kMax = std::numeric_limits<float>::max();
  return std::isfinite(w) && std::isfinite(h) && w >= 0 && h >= 0 && w < kMax && h < kMax;
}

}  // namespace renderer_core
