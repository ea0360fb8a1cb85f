// Group chains, group placements and points carried between node
// coordinate systems.

#include "engine/node_transform.hpp"

#include <cmath>

#include "common/float_text.hpp"
#include "common/log.hpp"
#include "engine/eval_context.hpp"
#include "engine/fmt_debug.hpp"
#include "engine/layout.hpp"

namespace engine {

using common::Error;
using common::Result;

GroupChain EvalContext::group_chain(NodeId id) const {
  GroupChain chain;
  // Parent links of nodes that no root reaches may run in a circle (only
  // what the roots reach is checked for cycles); no real chain is longer
  // than the scene has nodes.
  std::size_t steps = nodes.size();
  for (const Node* n = nodes.find(id); n && steps-- > 0;) {
    if (n->kind.is<kind::Group>()) chain.push_back(n->id);
    if (!n->parent) break;
    n = nodes.find(*n->parent);
  }
  return chain;
}

Result<GroupTransform> EvalContext::group_transform(const Node& node) const {
  const auto* g = node.kind.get_if<kind::Group>();
  if (!g) return Error("node " + node_id_debug(node.id) + " has no group transform (not a group)");
  GroupTransform t;
  QM_TRY(t.x, eval_number(g->position.x));
  QM_TRY(t.y, eval_number(g->position.y));
  QM_TRY(t.scale_x, eval_number(g->scale_x));
  QM_TRY(t.scale_y, eval_number(g->scale_y));
  QM_TRY(double rotation, eval_number(g->rotation));
  QM_TRY(double width, eval_number(g->size.width));
  QM_TRY(double height, eval_number(g->size.height));
  QM_TRY(double pivot_x, eval_number(g->pivot_x));
  QM_TRY(double pivot_y, eval_number(g->pivot_y));
  const double theta = rotation * kDegToRad;
  t.cos = std::cos(theta);
  t.sin = std::sin(theta);
  t.pivot_x = width * pivot_x;
  t.pivot_y = height * pivot_y;
  return t;
}

Result<std::pair<double, double>> EvalContext::node_transform(NodeId source, NodeId target, double x,
                                                              double y) const {
  namespace lg = common::log;
  QM_SPAN(span, lg::Level::Trace, "engine::eval", "node_transform", lg::field("source", source),
          lg::field("target", target), lg::field("x", common::f64_debug(x)),
          lg::field("y", common::f64_debug(y)));
  if (source == target) return std::pair{x, y};
  GroupChain up = group_chain(source);
  GroupChain down = group_chain(target);
  // Groups around both nodes carry both systems alike: they are left out.
  while (!up.empty() && !down.empty() && up.back() == down.back()) {
    up.pop_back();
    down.pop_back();
  }
  double px = x, py = y;
  for (NodeId id : up) {  // out of the source's groups, innermost first
    QM_TRY(const Node* n, node(id));
    QM_TRY(GroupTransform g, group_transform(*n));
    const double dx = px - g.pivot_x, dy = py - g.pivot_y;
    const double rx = (g.cos * g.scale_x) * dx - (g.sin * g.scale_y) * dy;
    const double ry = (g.cos * g.scale_y) * dy + (g.sin * g.scale_x) * dx;
    px = (rx + g.pivot_x) + g.x;
    py = (ry + g.pivot_y) + g.y;
  }
  for (std::size_t i = down.size(); i-- > 0;) {  // into the target's groups, outermost first
    QM_TRY(const Node* n, node(down[i]));
    QM_TRY(GroupTransform g, group_transform(*n));
    const double nx = (px - g.pivot_x) - g.x, ny = (py - g.pivot_y) - g.y;
    px = (g.cos * nx + g.sin * ny) / g.scale_x + g.pivot_x;
    py = (g.cos * ny - g.sin * nx) / g.scale_y + g.pivot_y;
  }
  return std::pair{px, py};
}

}  // namespace engine
