#pragma once
// 2D affine transforms in 32-bit floats, shared by the back ends:
// x' = sx*x + kx*y + tx, y' = ky*x + sy*y + ty. In a product A*B, B applies
// first. Scene numbers become 32-bit where they enter a transform.

#include <cmath>

#include "renderer_core/scene/path_segment.hpp"
#include "renderer_core/scene/scene.hpp"

namespace renderer_core {

struct Transform {
  float sx = 1, ky = 0, kx = 0, sy = 1, tx = 0, ty = 0;

  static constexpr Transform identity() { return {}; }
  static constexpr Transform translate(float x, float y) { return {1, 0, 0, 1, x, y}; }
  static constexpr Transform scale(float x, float y) { return {x, 0, 0, y, 0, 0}; }
  // theta in radians; positive turns the x axis towards the y axis
  // (clockwise on screen, y pointing down).
  static Transform rotate(float theta) {
    float s = std::sin(theta), c = std::cos(theta);
    return {c, s, -s, c, 0, 0};
  }

  [[nodiscard]] Point map(Point p) const { return {sx * p.x + kx * p.y + tx, ky * p.x + sy * p.y + ty}; }
  [[nodiscard]] bool is_finite() const {
    return std::isfinite(sx) && std::isfinite(ky) && std::isfinite(kx) && std::isfinite(sy) &&
           std::isfinite(tx) && std::isfinite(ty);
  }
  // Finite with a non-zero, finite determinant (computed in 64-bit), so it
  // can be inverted.
  [[nodiscard]] bool is_invertible() const {
    if (!is_finite()) return false;
    double det = static_cast<double>(sx) * sy - static_cast<double>(kx) * ky;
    return std::isfinite(det) && det != 0;
  }

  friend bool operator==(const Transform&, const Transform&) = default;
};

// a*b: b applies first.
[[nodiscard]] constexpr Transform operator*(const Transform& a, const Transform& b) {
  return {a.sx * b.sx + a.kx * b.ky, a.ky * b.sx + a.sy * b.ky,        a.sx * b.kx + a.kx * b.sy,
          a.ky * b.kx + a.sy * b.sy, a.sx * b.tx + a.kx * b.ty + a.tx, a.ky * b.tx + a.sy * b.ty + a.ty};
}

// A group's local transform under its parent's t:
// t * translate(x, y) * translate(P) * rotate(theta) * scale(scale_x, scale_y) * translate(-P),
// with the pivot P = (pivot_x * width, pivot_y * height) and theta the
// rotation in degrees as a 32-bit angle.
[[nodiscard]] Transform group_transform(const node::Group& g, const Transform& t);

}  // namespace renderer_core
