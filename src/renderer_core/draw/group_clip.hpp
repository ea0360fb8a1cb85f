#pragma once
// A group's clip rectangle, as both back ends apply it.

#include "renderer_core/draw/shape_path.hpp"
#include "renderer_core/scene/scene.hpp"
#include "renderer_core/scene/transform.hpp"

namespace renderer_core {

struct GroupClip {
  enum Kind {
    kNone,    // clip_x, clip_y <= 0 and clip_w, clip_h >= 1: children drawn as they are
    kHidden,  // an invalid or vanishing rectangle: the group draws nothing
    kRect,    // children show only inside `path`
  };
  Kind kind = kNone;
  // The rectangle (left, top) … (right, bottom) in the group's own
  // coordinates, closed; `device` its bounds mapped through the group's
  // transform.
  ShapePath path;
  Bounds device;
};

// The clip of group g drawn under its own transform l (group_transform of
// the parent's): the rectangle from (clip_x·width, clip_y·height) spanning
// (clip_w·width, clip_h·height), in 32-bit floats. It hides the group when a
// coordinate is not finite, it is inverted, an extent reaches the largest
// 32-bit float, or mapped through l it is not both wider and taller than
// kMinFillExtent.
[[nodiscard]] GroupClip group_clip(const node::Group& g, const Transform& l);

}  // namespace renderer_core
