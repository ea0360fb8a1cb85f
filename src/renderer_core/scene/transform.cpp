/*
 * Builds a group's transform under its parent's: move to (x, y), then rotate and scale about the
 * pivot. The rightmost factor applies first, so the pivot stays put.
 */
#include "renderer_core/scene/transform.hpp"

namespace renderer_core {

Transform group_transform(const node::Group& g, const Transform& t) {
  constexpr float kDegToRad = 0.017453292f;
  float theta = static_cast<float>(g.rotation) * kDegToRad;
  // The pivot is a fraction of the group's size: pivot_x 0.5 with width 200 gives px = 100.
  float px = static_cast<float>(g.pivot_x * g.width);
  float py = static_cast<float>(g.pivot_y * g.height);
  return t * Transform::translate(static_cast<float>(g.x), static_cast<float>(g.y)) *
         Transform::translate(px, py) * Transform::rotate(theta) *
         Transform::scale(static_cast<float>(g.scale_x), static_cast<float>(g.scale_y)) *
         Transform::translate(-px, -py);
}

}  // namespace renderer_core
