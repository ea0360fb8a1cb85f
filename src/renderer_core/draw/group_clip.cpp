/*
 * Turns a group's clip fractions into a rectangle in the group's own coordinates and picks what
 * the back ends do with it: draw the children as they are, draw nothing, or clip to the rectangle.
 * The rectangle is checked as 32-bit floats first, then through its device bounds under the
 * group's transform.
 */
#include "renderer_core/draw/group_clip.hpp"

#include <cmath>
#include <limits>

namespace renderer_core {

GroupClip group_clip(const node::Group& g, const Transform& l) {
  GroupClip clip;
  // A NaN makes its comparison false.
  if (!(g.clip_x > 0 || g.clip_y > 0 || g.clip_w < 1 || g.clip_h < 1)) return clip;
  // From here every early return leaves the group hidden; only a rectangle that passes every check
  // below becomes kRect.
  clip.kind = GroupClip::kHidden;
  constexpr float kMax = std::numeric_limits<float>::max();
  const float gw = static_cast<float>(g.width), gh = static_cast<float>(g.height);
  // For example, width 100, clip_x 0.2 and clip_w 0.5 give left 20 and right 70.
  const float left = static_cast<float>(g.clip_x) * gw;
  const float top = static_cast<float>(g.clip_y) * gh;
  const float right = left + static_cast<float>(g.clip_w) * gw;
  const float bottom = top + static_cast<float>(g.clip_h) * gh;
  if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom) ||
      right < left || bottom < top || !(right - left < kMax) || !(bottom - top < kMax)) {
    return clip;
  }
  clip.path.add_rect({left, top, right, bottom});
  if (!clip.path.device_bounds(l, clip.device)) return clip;
  if (!(clip.device.width() > kMinFillExtent) || !(clip.device.height() > kMinFillExtent)) return clip;
  clip.kind = GroupClip::kRect;
  return clip;
}

}  // namespace renderer_core
