#pragma once
// How both back ends place a picture in an image node: the fit into the
// node's box, and the opacity and offset of each labelled layer.

#include <optional>

#include "common/shared_str.hpp"
#include "renderer_core/image/image_cache.hpp"
#include "renderer_core/scene/scene.hpp"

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

// The layers of an OpenRaster picture that the node draws, bottom first, as
// fn(index into ora.layers, LayerDraw): without layer settings every decoded
// layer at opacity a; with them, for each name of the stack the first decoded
// layer of that name, as layer_draw gives it.
template <class Fn>
void for_each_ora_layer(const node::Image& image, const ImageEntry& entry,
                        const image_content::OpenRaster& ora, float a, Fn&& fn) {
  if (!has_layer_settings(image)) {
    for (std::size_t i = 0; i < ora.layers.size(); ++i) fn(i, LayerDraw{a, 0, 0});
    return;
  }
  if (!entry.layer_labels) return;
  for (const auto& label : *entry.layer_labels) {
    const auto layer = layer_draw(image, label, a);
    if (!layer) continue;
    for (std::size_t i = 0; i < ora.layers.size(); ++i) {
      if (ora.layers[i].name == label) {
        fn(i, *layer);
        break;
      }
    }
  }
}

// The labels of an SVG drawing the node draws layer by layer; null when it
// draws the whole drawing (no layer settings, or a drawing without layers).
[[nodiscard]] inline const LayerNames* svg_layers_to_draw(const node::Image& image, const ImageEntry& entry) {
  if (!has_layer_settings(image) || !entry.layer_labels || entry.layer_labels->empty()) return nullptr;
  return entry.layer_labels.get();
}

// The SVG layers the node draws, in document order, as fn(the one-layer
// drawing, LayerDraw): each label as layer_draw gives it, its drawing from
// `images` (ImageCache::load_svg_layer; labels whose drawing does not load
// are skipped).
template <class Fn>
void for_each_svg_layer(ImageCache& images, const node::Image& image, const LayerNames& labels, float a,
                        Fn&& fn) {
  for (const auto& label : labels) {
    const auto layer = layer_draw(image, label, a);
    if (!layer) continue;
    const ImageRef variant = images.load_svg_layer(image.path.view(), label.view());
    if (!variant) continue;
    if (const auto* svg = std::get_if<image_content::Svg>(&variant->content)) fn(*svg, *layer);
  }
}

}  // namespace renderer_core
