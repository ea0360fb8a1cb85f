/*
 * Computes how a picture fits an image node's box and how each labelled layer is drawn, from the
 * node's hidden list and its per-layer overrides.
 */
#include "renderer_core/image/image_placement.hpp"

#include <algorithm>
#include <cmath>

namespace renderer_core {

std::optional<ImageFit> image_fit(float box_w, float box_h, float natural_w, float natural_h,
                                  bool keep_aspect) {
  if (!(box_w > 0 && box_h > 0 && natural_w > 0 && natural_h > 0)) return std::nullopt;
  ImageFit fit;
  fit.box_width = box_w;
  fit.box_height = box_h;
  fit.scale_x = box_w / natural_w;
  fit.scale_y = box_h / natural_h;
  if (keep_aspect) {
    // Example: a 200×100 box and a 100×100 picture give scales 2 and 1, so s is 1, offset_x 50 and
    // offset_y 0.
    float s = fit.scale_x;
    if (std::isnan(s) || fit.scale_y < s) s = fit.scale_y;
    fit.scale_x = fit.scale_y = s;
    fit.offset_x = (box_w - natural_w * s) * 0.5f;
    fit.offset_y = (box_h - natural_h * s) * 0.5f;
  }
  return fit;
}

std::optional<LayerDraw> layer_draw(const node::Image& image, const common::SharedStr& label, float a) {
  if (std::find(image.hidden_layers.begin(), image.hidden_layers.end(), label) != image.hidden_layers.end()) {
    return std::nullopt;
  }
  LayerDraw d{a, 0, 0};
  for (const auto& layer : image.layers) {
    if (layer.layer_name == label) {
      d.opacity = static_cast<float>(layer.alpha) * a;
      d.dx = static_cast<float>(layer.x);
      d.dy = static_cast<float>(layer.y);
      break;
    }
  }
  // The negated test also drops a NaN opacity; alpha 0.5 at a of 0.8 gives 0.4.
  if (!(d.opacity > 0)) return std::nullopt;
  return d;
}

}  // namespace renderer_core
