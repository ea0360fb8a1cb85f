#pragma once
// Natural sizes and the extents layouts are built from. The natural size
// itself is `EvalContext::default_width` / `default_height`.

#include <utility>

#include "common/result.hpp"
#include "engine/eval_context.hpp"
#include "engine/nodes.hpp"

namespace engine {

enum class Axis { X, Y };

// The `size` of the kinds that have one (group, rect, ellipse, image,
// layer); null for the others.
const Size* size_attr(const Node& node);

// The node's own extent along `axis`: its `size` member for the kinds that
// have one, else its natural size.
common::Result<double> own_extent(const EvalContext& ctx, const Node& node, Axis axis);

// Both sides of the natural size (`EvalContext::default_width`, then
// `default_height`; the first error fails both). The content of a text, text
// group or span is evaluated and laid out once for the two.
common::Result<std::pair<double, double>> natural_size(const EvalContext& ctx, const Node& node);

}  // namespace engine
