// Evaluating a node of the scene tree into a `RenderNode`: per kind, which
// attributes are evaluated in which order, and which children are taken.

#include <string>

#include "common/log.hpp"
#include "engine/eval_context.hpp"
#include "engine/fmt_debug.hpp"
#include "engine/svg_layers.hpp"

namespace engine {
namespace {

using common::Error;
using common::Result;
namespace rc = renderer_core;

constexpr const char* kTreeOnlyKinds = "path command / text-internal nodes cannot appear as scene tree nodes";

template <class Shape, class K>
Result<rc::RenderNodeKind> eval_box_shape(const EvalContext& ctx, const K& k) {
  QM_TRY(auto pos, ctx.eval_xy(k.position));
  QM_TRY(auto size, ctx.eval_xy(k.size));
  QM_TRY(rc::ShapeStyle style, ctx.eval_style(k.style));
  QM_TRY(rc::Inheritable<double> z, ctx.eval_number_attr(k.z_level));
  return rc::RenderNodeKind(Shape{pos.first, pos.second, size.first, size.second, style, z});
}

Result<rc::RenderNodeKind> eval_kind(const EvalContext& ctx, const kind::Group& k) {
  rc::node::Group g;
  QM_TRY(auto pos, ctx.eval_xy(k.position));
  QM_TRY(auto size, ctx.eval_xy(k.size));
  g.x = pos.first;
  g.y = pos.second;
  g.width = size.first;
  g.height = size.second;
  QM_TRY(g.alpha, ctx.eval_number(k.alpha));
  QM_TRY(g.rotation, ctx.eval_number(k.rotation));
  QM_TRY(g.pivot_x, ctx.eval_number(k.pivot_x));
  QM_TRY(g.pivot_y, ctx.eval_number(k.pivot_y));
  QM_TRY(g.scale_x, ctx.eval_number(k.scale_x));
  QM_TRY(g.scale_y, ctx.eval_number(k.scale_y));
  QM_TRY(g.clip_x, ctx.eval_number(k.clip_x));
  QM_TRY(g.clip_y, ctx.eval_number(k.clip_y));
  QM_TRY(g.clip_w, ctx.eval_number(k.clip_w));
  QM_TRY(g.clip_h, ctx.eval_number(k.clip_h));
  QM_TRY(g.z_level, ctx.eval_number_attr(k.z_level));
  g.children.reserve(k.children.size());
  for (NodeId id : k.children) {
    // Looked up before the visibility test: a missing child fails even
    // where it would be hidden.
    QM_TRY(const Node* child, ctx.node(id));
    if (!ctx.visible(*child)) continue;
    QM_TRY(rc::RenderNode n, ctx.eval_node(*child));
    g.children.push_back(std::move(n));
  }
  return rc::RenderNodeKind(std::move(g));
}

Result<rc::RenderNodeKind> eval_kind(const EvalContext& ctx, const kind::Rect& k) {
  return eval_box_shape<rc::node::Rect>(ctx, k);
}

Result<rc::RenderNodeKind> eval_kind(const EvalContext& ctx, const kind::Ellipse& k) {
  return eval_box_shape<rc::node::Ellipse>(ctx, k);
}

Result<rc::RenderNodeKind> eval_kind(const EvalContext& ctx, const kind::Path& k) {
  rc::node::Path p;
  QM_TRY(p.style, ctx.eval_style(k.style));
  QM_TRY(p.z_level, ctx.eval_number_attr(k.z_level));
  QM_TRY(p.crop_start, ctx.eval_number(k.crop_start));
  QM_TRY(p.crop_end, ctx.eval_number(k.crop_end));
  p.children.reserve(k.children.size());
  ChildCursor cursor{k.children, std::nullopt};
  while (auto cmd = ctx.eval_path_command(cursor)) p.children.push_back(*cmd);
  if (cursor.error) return std::move(*cursor.error);
  return rc::RenderNodeKind(std::move(p));
}

Result<rc::RenderNodeKind> eval_kind(const EvalContext& ctx, const kind::Text& k) {
  rc::node::Text t;
  QM_TRY(auto pos, ctx.eval_xy(k.position));
  t.x = pos.first;
  t.y = pos.second;
  QM_TRY(t.style, ctx.eval_text_style(k.text_style));
  t.sh_language = k.sh_language;
  t.sh_theme = k.sh_theme;
  QM_TRY(t.z_level, ctx.eval_number_attr(k.z_level));
  t.children.reserve(k.children.size());
  ChildCursor cursor{k.children, std::nullopt};
  while (auto child = text_children_next(cursor, ctx)) t.children.push_back(std::move(*child));
  if (cursor.error) return std::move(*cursor.error);
  return rc::RenderNodeKind(std::move(t));
}

Result<rc::RenderNodeKind> eval_kind(const EvalContext& ctx, const kind::Image& k) {
  rc::node::Image img;
  QM_TRY(auto pos, ctx.eval_xy(k.position));
  QM_TRY(auto size, ctx.eval_xy(k.size));
  img.x = pos.first;
  img.y = pos.second;
  img.width = size.first;
  img.height = size.second;
  QM_TRY(img.z_level, ctx.eval_number_attr(k.z_level));
  QM_TRY(img.alpha, ctx.eval_number(k.alpha));
  img.path = ctx.eval_string(k.path);
  QM_TRY(img.keep_aspect, ctx.eval_bool(k.keep_aspect));
  // Visible children must be layers; of the hidden ones only the layers
  // count, by name, so that the renderer can hide them.
  for (NodeId id : k.children) {
    QM_TRY(const Node* child, ctx.node(id));
    if (!ctx.visible(*child)) continue;
    QM_TRY(rc::ImageLayer layer, ctx.eval_layer(*child));
    img.layers.push_back(std::move(layer));
  }
  for (NodeId id : k.children) {
    const Node* child = ctx.nodes.find(id);
    if (!child || ctx.visible(*child)) continue;
    if (const auto* layer = child->kind.get_if<kind::Layer>()) img.hidden_layers.push_back(layer->layer_name);
  }
  img.all_svg_layers = svg_layer_labels(img.path.view());
  return rc::RenderNodeKind(std::move(img));
}

// t_group, t_span, move, line, cubic, close and layer live only inside
// their text, path or image node.
template <class K>
Result<rc::RenderNodeKind> eval_kind(const EvalContext&, const K&) {
  return Error(kTreeOnlyKinds);
}

}  // namespace

Result<rc::ImageLayer> EvalContext::eval_layer(const Node& node) const {
  const auto* layer = node.kind.get_if<kind::Layer>();
  if (!layer) return Error("expected layer node, got " + node_id_debug(node.id));
  rc::ImageLayer out;
  out.id = node.id;
  out.layer_name = layer->layer_name;
  QM_TRY(auto pos, eval_xy(layer->position));
  QM_TRY(auto size, eval_xy(layer->size));
  out.x = pos.first;
  out.y = pos.second;
  out.width = size.first;
  out.height = size.second;
  QM_TRY(out.z_level, eval_number_attr(layer->z_level));
  QM_TRY(out.alpha, eval_number(layer->alpha));
  return out;
}

Error nesting_too_deep(NodeId id) {
  return Error("node " + node_id_debug(id) + " is nested more than " + std::to_string(EvalContext::kMaxNesting) +
               " levels deep");
}

Result<rc::RenderNode> EvalContext::eval_node(const Node& node) const {
  QM_SPAN(span, common::log::Level::Trace, "engine::eval", "node.eval", common::log::field("node_id", node.id));
  Nesting level(*this);
  if (!level.ok()) return nesting_too_deep(node.id);
  Result<rc::RenderNodeKind> kind = node.kind.visit([&](const auto& k) { return eval_kind(*this, k); });
  if (!kind.ok()) return std::move(kind).error();
  return rc::RenderNode{node.id, std::move(kind).value()};
}

}  // namespace engine
