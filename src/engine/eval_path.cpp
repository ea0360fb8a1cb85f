// The commands of path nodes. They have no visibility test: every listed
// command is part of its path, whatever its start and end frames.

#include "engine/eval_context.hpp"
#include "engine/fmt_debug.hpp"

namespace engine {

using common::Error;
using common::Result;
namespace rc = renderer_core;

// Turns one path-command node into the renderer's command, chosen by its kind. A position
// evaluates to an (x, y) pair that is split into the command's x and y. Any failing sub-evaluation
// returns its error at once through QM_TRY.
Result<rc::PathCmd> EvalContext::eval_path_cmd(const Node& node) const {
  const EvalContext& ctx = *this;
  if (const auto* m = node.kind.get_if<kind::Move>()) {
    QM_TRY(auto p, ctx.eval_xy(m->position));
    return rc::PathCmd(rc::path_cmd::Move{node.id, p.first, p.second});
  }
  if (const auto* l = node.kind.get_if<kind::Line>()) {
    QM_TRY(auto p, ctx.eval_xy(l->position));
    return rc::PathCmd(rc::path_cmd::Line{node.id, p.first, p.second});
  }
  // A Cubic also evaluates its two control points, each coordinate on its own, in the order c1_x,
  // c1_y, c2_x, c2_y. The first failure stops the rest.
  if (const auto* c = node.kind.get_if<kind::Cubic>()) {
    rc::path_cmd::Cubic out{node.id};
    QM_TRY(auto p, ctx.eval_xy(c->position));
    out.x = p.first;
    out.y = p.second;
    QM_TRY(out.c1_x, ctx.eval_number(c->c1_x));
    QM_TRY(out.c1_y, ctx.eval_number(c->c1_y));
    QM_TRY(out.c2_x, ctx.eval_number(c->c2_x));
    QM_TRY(out.c2_y, ctx.eval_number(c->c2_y));
    return rc::PathCmd(out);
  }
  if (node.kind.is<kind::Close>()) return rc::PathCmd(rc::path_cmd::Close{node.id});
  // Any other node kind is an error, and the message names only the node id.
  return Error("expected path command node, got " + node_id_debug(node.id));
}

// Consumes one id per call. On a missing node or a failed evaluation it stores the error in the
// cursor and empties rest, so every later call also returns nullopt. Callers tell end from failure
// by checking cursor.error.
std::optional<rc::PathCmd> EvalContext::eval_path_command(ChildCursor& cursor) const {
  if (cursor.rest.empty()) return std::nullopt;
  const NodeId id = cursor.rest.front();
  cursor.rest = cursor.rest.subspan(1);
  Result<rc::PathCmd> cmd = [&]() -> Result<rc::PathCmd> {
    QM_TRY(const Node* n, node(id));
    return eval_path_cmd(*n);
  }();
  if (!cmd.ok()) {
    cursor.error = std::move(cmd).error();
    cursor.rest = {};
    return std::nullopt;
  }
  return cmd.value();
}

}  // namespace engine
