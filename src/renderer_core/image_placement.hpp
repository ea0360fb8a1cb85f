#pragma once
// How both back ends place a picture in an image node: the fit into the
// node's box, and the opacity and offset of each labelled layer.

#include <optional>

#include "common/shared_str.hpp"
#include "renderer_core/scene.hpp"

namespace renderer_core {

// How a picture sits in an image node's box: picture units to box units and
// the picture's top-left corner inside the box.
struct ImageFit {
  float scale_x = 1, scale_y = 1;
  float offset_x = 0, offset_y = 0;
  float box_width = 0, box_height = 0;
};

// The fit of a natural_w × natural_h picture in a box_w × box_h box: centred
// at the smaller scale with `keep_aspect` (a NaN scale is ignored), else
// stretched. None unless the box and the natural size are both greater
// than 0.
[[nodiscard]] std::optional<ImageFit> image_fit(float box_w, float box_h, float natural_w, float natural_h,
                                                bool keep_aspect);

// One labelled layer as the node draws it: its opacity and its extra offset
// in node units (not scaled with the picture).
struct LayerDraw {
  float opacity = 1;
  float dx = 0, dy = 0;
};

// The layer `label` of image at opacity a: none when the node hides it, or
// when its opacity (the first override's alpha for that label times a, else
// a) is not above 0.
[[nodiscard]] std::optional<LayerDraw> layer_draw(const node::Image& image, const common::SharedStr& label,
                                                  float a);

// Whether the node overrides or hides layers at all.
[[nodiscard]] inline bool has_layer_settings(const node::Image& image) {
  return !image.layers.empty() || !image.hidden_layers.empty();
}

}  // namespace renderer_core
