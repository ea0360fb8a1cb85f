#pragma once
// The scene-tree JSON: the compact text form of an evaluated frame that the
// editor reads (/tree/{n}, /trees) and that render-png writes as frame{n}.json.
// Keys follow the scene model's declaration order; inherited attributes are
// left out; colours are "#rrggbb", or "#rrggbbaa" when alpha is not 255.
// Writing never fails: NaN and infinities become null, colours are clamped.

#include <string>
#include <vector>

#include "common/json_writer.hpp"
#include "renderer_core/scene/scene.hpp"

namespace renderer_core {

// Appends exactly one scene object.
void write_scene_json(const RenderScene& scene, common::JsonWriter& w);
void write_scene_json(const RenderScene& scene, std::string& out);
[[nodiscard]] std::string scene_json(const RenderScene& scene);

// Per-record writers, for bodies that embed parts of a scene.
void write_node_json(const RenderNode& node, common::JsonWriter& w);
// The "children" field (key and array) of a node list.
void write_children_json(const std::vector<RenderNode>& nodes, common::JsonWriter& w);
void write_text_child_json(const TextChild& child, common::JsonWriter& w);
// The SpanStyle keys that are set, in order, inside the current object.
void write_span_style_fields(const SpanStyle& style, common::JsonWriter& w);
void write_image_layer_json(const ImageLayer& layer, common::JsonWriter& w);
void write_path_cmd_json(const PathCmd& cmd, common::JsonWriter& w);

// "#rrggbb" or "#rrggbbaa" (without quotes); each channel is
// trunc(clamp(c*255 + 0.5, 0, 255)), NaN giving 0.
void append_color_hex(std::string& out, Color c);

}  // namespace renderer_core
