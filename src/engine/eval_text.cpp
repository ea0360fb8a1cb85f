// The rich-text children of text nodes (text groups and spans) with their
// styles. They have no visibility test: every listed child is part of its
// text, whatever its start and end frames.

#include "engine/eval_context.hpp"
#include "engine/fmt_debug.hpp"

namespace engine {

using common::Error;
using common::Result;
namespace rc = renderer_core;

// Evaluates every attribute of a text style into the renderer's span style, in field order. The
// first failing attribute returns its error. The font family is assigned straight from
// eval_string_attr, with no failure path.
Result<rc::SpanStyle> EvalContext::eval_text_style(const TextStyle& ts) const {
  rc::SpanStyle s;
  QM_TRY(s.fill_color, eval_color_attr(ts.style.fill_color));
  QM_TRY(s.stroke_color, eval_color_attr(ts.style.stroke_color));
  QM_TRY(s.stroke_width, eval_number_attr(ts.style.stroke_width));
  QM_TRY(s.alpha, eval_number_attr(ts.style.alpha));
  s.font_family = eval_string_attr(ts.font);
  QM_TRY(s.font_size, eval_number_attr(ts.font_size));
  QM_TRY(s.font_weight, eval_number_attr(ts.font_weight));
  QM_TRY(s.italic, eval_bool_attr(ts.italic));
  return s;
}

Result<rc::TextChild> EvalContext::eval_text_child(const Node& node) const {
  if (const auto* group = node.kind.get_if<kind::TextGroup>()) {
    // The Nesting guard stays in scope across the recursive collect_text_children call below, so
    // nested groups are checked against it. Too deep a nesting or too many nodes ends with an
    // error before any child is read.
    Nesting level(*this, Visit::TextGroup);
    if (!level.ok()) return nesting_too_deep(node.id);
    if (!level.within_budget()) return too_many_nodes(*this);
    rc::RenderTextGroup g;
    g.id = node.id;
    QM_TRY(g.style, eval_text_style(group->text_style));
    // Recurses through collect_text_children, which calls eval_text_child again for each child, so
    // a group may hold further groups.
    QM_TRY(g.children, collect_text_children(group->children, *this));
    return rc::TextChild(std::move(g));
  }
  if (const auto* span = node.kind.get_if<kind::TextSpan>()) {
    rc::RenderTextSpan s;
    s.id = node.id;
    // A span's text has no failure path; only its style can fail.
    s.text = eval_string(span->text);
    QM_TRY(s.style, eval_text_style(span->text_style));
    return rc::TextChild(std::move(s));
  }
  // The message names the node, not its kind.
  return Error("expected t_group or t_span node, got " + node_id_debug(node.id));
}

// Uses the same cursor rule as path commands: each call consumes one id. A missing node or a
// failed child stores its error and empties rest, which ends the caller's loop.
std::optional<rc::TextChild> text_children_next(ChildCursor& cursor, const EvalContext& ctx) {
  if (cursor.rest.empty()) return std::nullopt;
  const NodeId id = cursor.rest.front();
  cursor.rest = cursor.rest.subspan(1);
  const Node* node = ctx.nodes.find(id);
  if (!node) {
    cursor.error = node_not_found(id);
    cursor.rest = {};
    return std::nullopt;
  }
  Result<rc::TextChild> child = ctx.eval_text_child(*node);
  if (!child.ok()) {
    cursor.error = std::move(child).error();
    cursor.rest = {};
    return std::nullopt;
  }
  return std::move(child).value();
}

// Collects children in id order, and the reserve fits the case where none fails. After the loop, a
// set cursor.error means the walk stopped early; that error is returned and the partial vector is
// dropped.
Result<std::vector<rc::TextChild>> collect_text_children(std::span<const NodeId> ids,
                                                         const EvalContext& ctx) {
  std::vector<rc::TextChild> out;
  out.reserve(ids.size());
  ChildCursor cursor{ids, std::nullopt};
  while (auto child = text_children_next(cursor, ctx)) out.push_back(std::move(*child));
  if (cursor.error) return std::move(*cursor.error);
  return out;
}

}  // namespace engine
