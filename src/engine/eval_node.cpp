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
using common::Status;
namespace rc = renderer_core;

constexpr const char* kTreeOnlyKinds = "path command / text-internal nodes cannot appear as scene tree nodes";

// Each kind is evaluated straight into the node that holds the result, so
// a level of the tree costs little stack and nothing is moved afterwards.

// `position` (x, y), then `size` (width, height), into the box of a result.
template <class K, class Out>
Status eval_box(const EvalContext& ctx, const K& k, Out& out) {
  QM_TRY(auto pos, ctx.eval_xy(k.position));
  QM_TRY(auto size, ctx.eval_xy(k.size));
  out.x = pos.first;
  out.y = pos.second;
  out.width = size.first;
  out.height = size.second;
  return {};
}

template <class Shape, class K>
Status eval_box_shape(const EvalContext& ctx, const K& k, rc::RenderNodeKind& out) {
  auto& shape = out.emplace<Shape>();
  QM_TRY_VOID(eval_box(ctx, k, shape));
  QM_TRY(shape.style, ctx.eval_style(k.style));
  QM_TRY(shape.z_level, ctx.eval_number_attr(k.z_level));
  return {};
}

// The group's plain numbers, in the order they are evaluated.
struct GroupNumber {
  AttrExpr<double> kind::Group::*attr;
  double rc::node::Group::*field;
};
constexpr GroupNumber kGroupNumbers[] = {
    {&kind::Group::alpha, &rc::node::Group::alpha},     {&kind::Group::rotation, &rc::node::Group::rotation},
    {&kind::Group::pivot_x, &rc::node::Group::pivot_x}, {&kind::Group::pivot_y, &rc::node::Group::pivot_y},
    {&kind::Group::scale_x, &rc::node::Group::scale_x}, {&kind::Group::scale_y, &rc::node::Group::scale_y},
    {&kind::Group::clip_x, &rc::node::Group::clip_x},   {&kind::Group::clip_y, &rc::node::Group::clip_y},
    {&kind::Group::clip_w, &rc::node::Group::clip_w},   {&kind::Group::clip_h, &rc::node::Group::clip_h},
};

// Kept out of the recursion through the children, whose every level would
// otherwise carry this frame too.
[[gnu::noinline]] Status eval_group_own(const EvalContext& ctx, const kind::Group& k, rc::node::Group& g) {
  QM_TRY_VOID(eval_box(ctx, k, g));
  for (const GroupNumber& n : kGroupNumbers) {
    QM_TRY(g.*n.field, ctx.eval_number(k.*n.attr));
  }
  QM_TRY(g.z_level, ctx.eval_number_attr(k.z_level));
  return {};
}

Status eval_kind(const EvalContext& ctx, const kind::Group& k, rc::RenderNodeKind& out) {
  auto& g = out.emplace<rc::node::Group>();
  QM_TRY_VOID(eval_group_own(ctx, k, g));
  g.children.reserve(k.children.size());  // no reallocation below: elements are filled in place
  for (NodeId id : k.children) {
    // Looked up before the visibility test: a missing child fails even
    // where it would be hidden.
    QM_TRY(const Node* child, ctx.node(id));
    if (!ctx.visible(*child)) continue;
    QM_TRY_VOID(ctx.eval_node_into(*child, g.children.emplace_back()));
  }
  return {};
}

Status eval_kind(const EvalContext& ctx, const kind::Rect& k, rc::RenderNodeKind& out) {
  return eval_box_shape<rc::node::Rect>(ctx, k, out);
}

Status eval_kind(const EvalContext& ctx, const kind::Ellipse& k, rc::RenderNodeKind& out) {
  return eval_box_shape<rc::node::Ellipse>(ctx, k, out);
}

Status eval_kind(const EvalContext& ctx, const kind::Path& k, rc::RenderNodeKind& out) {
  auto& p = out.emplace<rc::node::Path>();
  QM_TRY(p.style, ctx.eval_style(k.style));
  QM_TRY(p.z_level, ctx.eval_number_attr(k.z_level));
  QM_TRY(p.crop_start, ctx.eval_number(k.crop_start));
  QM_TRY(p.crop_end, ctx.eval_number(k.crop_end));
  p.children.reserve(k.children.size());
  ChildCursor cursor{k.children, std::nullopt};
  while (auto cmd = ctx.eval_path_command(cursor)) p.children.push_back(*cmd);
  if (cursor.error) return std::move(*cursor.error);
  return {};
}

Status eval_kind(const EvalContext& ctx, const kind::Text& k, rc::RenderNodeKind& out) {
  auto& t = out.emplace<rc::node::Text>();
  QM_TRY(auto pos, ctx.eval_xy(k.position));
  t.x = pos.first;
  t.y = pos.second;
  QM_TRY(t.style, ctx.eval_text_style(k.text_style));
  t.sh_language = k.sh_language;
  t.sh_theme = k.sh_theme;
  QM_TRY(t.z_level, ctx.eval_number_attr(k.z_level));
  QM_TRY(t.children, collect_text_children(k.children, ctx));
  return {};
}

Status eval_kind(const EvalContext& ctx, const kind::Image& k, rc::RenderNodeKind& out) {
  auto& img = out.emplace<rc::node::Image>();
  QM_TRY_VOID(eval_box(ctx, k, img));
  QM_TRY(img.z_level, ctx.eval_number_attr(k.z_level));
  QM_TRY(img.alpha, ctx.eval_number(k.alpha));
  img.path = ctx.eval_string(k.path);
  QM_TRY(img.keep_aspect, ctx.eval_bool(k.keep_aspect));
  // Visible children must be layers; of the hidden ones only the layers
  // count, by name, so that the renderer can hide them.
  for (NodeId id : k.children) {
    QM_TRY(const Node* child, ctx.node(id));
    if (ctx.visible(*child)) {
      QM_TRY(rc::ImageLayer layer, ctx.eval_layer(*child));
      img.layers.push_back(std::move(layer));
    } else if (const auto* layer = child->kind.get_if<kind::Layer>()) {
      img.hidden_layers.push_back(layer->layer_name);
    }
  }
  QM_TRY(img.all_svg_layers, ctx.picture(svg_layer_labels(ctx.render, img.path.view()),
                                         [] { return std::make_shared<const LayerLabels>(); }));
  return {};
}

// t_group, t_span, move, line, cubic, close and layer live only inside
// their text, path or image node.
template <class K>
Status eval_kind(const EvalContext&, const K&, rc::RenderNodeKind&) {
  return Error(kTreeOnlyKinds);
}

}  // namespace

Result<rc::ImageLayer> EvalContext::eval_layer(const Node& node) const {
  const auto* layer = node.kind.get_if<kind::Layer>();
  if (!layer) return Error("expected layer node, got " + node_id_debug(node.id));
  rc::ImageLayer out;
  out.id = node.id;
  out.layer_name = layer->layer_name;
  QM_TRY_VOID(eval_box(*this, *layer, out));
  QM_TRY(out.z_level, eval_number_attr(layer->z_level));
  QM_TRY(out.alpha, eval_number(layer->alpha));
  return out;
}

Error too_many_nodes(const EvalContext& ctx) {
  // What was counted, so that the scene's author sees where the visits went:
  // nodes listed several times, or questions asked over and over.
  using V = EvalContext::Visit;
  struct Counted {
    V kind;
    const char* one;
    const char* many;
  };
  static constexpr Counted kCounted[] = {
      {V::SceneNode, "scene node", "scene nodes"},
      {V::TextGroup, "text group", "text groups"},
      {V::Question, "question about a node", "questions about nodes"},
      {V::BoundsNode, "node of the bounds walk", "nodes of the bounds walk"},
  };
  std::string counted;
  for (const Counted& c : kCounted) {
    const std::uint64_t n = ctx.visits(c.kind);
    if (n == 0) continue;
    if (!counted.empty()) counted += ", ";
    counted += std::to_string(n) + " " + (n == 1 ? c.one : c.many);
  }
  return Error("the frame evaluates more than " + std::to_string(EvalContext::kMaxNodeVisits) +
               " nodes, the limit for one frame (counted so far: " + counted + "; the scene has " +
               std::to_string(ctx.nodes.size()) + (ctx.nodes.size() == 1 ? " node)" : " nodes)"));
}

Error nesting_too_deep(NodeId id) {
  return Error("node " + node_id_debug(id) + " is nested more than " +
               std::to_string(EvalContext::kMaxNesting) + " levels deep");
}

common::Status EvalContext::eval_node_into(const Node& node, rc::RenderNode& out) const {
  QM_SPAN(span, common::log::Level::Trace, "engine::eval", "node.eval",
          common::log::field("node_id", node.id));
  Nesting level(*this, Visit::SceneNode);
  if (!level.ok()) return nesting_too_deep(node.id);
  if (!level.within_budget()) return too_many_nodes(*this);
  out.id = node.id;
  return node.kind.visit([&](const auto& k) { return eval_kind(*this, k, out.kind); });
}

Result<rc::RenderNode> EvalContext::eval_node(const Node& node) const {
  rc::RenderNode out;
  QM_TRY_VOID(eval_node_into(node, out));
  return out;
}

}  // namespace engine
