// Function calls in number expressions: arithmetic, and questions about the
// nodes of the scene (natural sizes, default positions, transforms, path
// lengths and points).

#include <cmath>
#include <string>

#include "common/float_text.hpp"
#include "common/log.hpp"
#include "engine/eval_context.hpp"

namespace engine {

namespace {

using common::Error;
using common::Result;
namespace lg = common::log;

constexpr const char* kTarget = "engine::eval";

// One arithmetic operation: its two trace messages and the operation.
struct Arith {
  const char* entry;
  const char* result;
  double (*apply)(double a, double b);
};

constexpr Arith kAdd{"Call::Add", "Call::Add result", [](double a, double b) { return a + b; }};
constexpr Arith kSub{"Call::Sub", "Call::Sub result", [](double a, double b) { return a - b; }};
constexpr Arith kMul{"Call::Mul", "Call::Mul result", [](double a, double b) { return a * b; }};
// Below the threshold the quotient is 0, not a huge or infinite number.
constexpr Arith kDiv{"Call::Div", "Call::Div result",
                     [](double a, double b) { return std::abs(b) < 1e-6 ? 0.0 : a / b; }};
// The first component of the unit vector along (a, b); the threshold is on
// the squared length.
constexpr Arith kNorm{"Call::Norm", "Call::Norm result", [](double a, double b) {
                        const double s = a * a + b * b;
                        return s < 1e-4 ? 0.0 : a / std::sqrt(s);
                      }};

Result<double> arith(const Arith& op, const FloatParamsPair& p, const EvalContext& ctx) {
  QM_TRACE(kTarget, op.entry);
  QM_TRY(double a, eval_number(p.a, ctx));
  QM_TRY(double b, eval_number(p.b, ctx));
  const double r = op.apply(a, b);
  QM_TRACE(kTarget, op.result, lg::field("a", common::f64_debug(a)), lg::field("b", common::f64_debug(b)),
           lg::field("result", common::f64_debug(r)));
  return r;
}

Result<double> transform(const char* message, bool want_x, const CallParamsNodeTransform& p,
                         const EvalContext& ctx) {
  QM_TRACE(kTarget, message, lg::field("source", p.source), lg::field("target", p.target));
  QM_TRY(double x, eval_number(p.x, ctx));
  QM_TRY(double y, eval_number(p.y, ctx));
  QM_TRY(auto q, ctx.node_transform(p.source, p.target, x, y));
  return want_x ? q.first : q.second;
}

Result<double> path_coordinate(bool want_x, const CallParamsPathPoint& p, const EvalContext& ctx) {
  QM_TRY(double t, eval_number(p.t, ctx));
  QM_TRY(auto q, ctx.path_point(p.node, t));
  return want_x ? q.first : q.second;
}

template <class F>
Result<double> about_node(NodeId id, const EvalContext& ctx, F&& question) {
  QM_TRY(const Node* n, ctx.node(id));
  return question(*n);
}

Error calls_too_deep() {
  return Error("function calls nested more than " + std::to_string(EvalContext::kMaxNesting) +
               " levels deep");
}

struct CallVisitor {
  const EvalContext& ctx;

  Result<double> operator()(const call::Add& c) const { return arith(kAdd, c.params, ctx); }
  Result<double> operator()(const call::Sub& c) const { return arith(kSub, c.params, ctx); }
  Result<double> operator()(const call::Mul& c) const { return arith(kMul, c.params, ctx); }
  Result<double> operator()(const call::Div& c) const { return arith(kDiv, c.params, ctx); }
  Result<double> operator()(const call::Norm& c) const { return arith(kNorm, c.params, ctx); }
  Result<double> operator()(const call::NodeTransformX& c) const {
    return transform("Call::NodeTransformX", true, c.params, ctx);
  }
  Result<double> operator()(const call::NodeTransformY& c) const {
    return transform("Call::NodeTransformY", false, c.params, ctx);
  }
  Result<double> operator()(const call::DefaultWidth& c) const {
    return about_node(c.node, ctx, [&](const Node& n) { return ctx.default_width(n); });
  }
  Result<double> operator()(const call::DefaultHeight& c) const {
    return about_node(c.node, ctx, [&](const Node& n) { return ctx.default_height(n); });
  }
  Result<double> operator()(const call::DefaultX& c) const {
    return about_node(c.node, ctx, [&](const Node& n) { return ctx.default_x(n); });
  }
  Result<double> operator()(const call::DefaultY& c) const {
    return about_node(c.node, ctx, [&](const Node& n) { return ctx.default_y(n); });
  }
  Result<double> operator()(const call::PathLength& c) const { return ctx.path_length(c.node); }
  Result<double> operator()(const call::PathX& c) const { return path_coordinate(true, c.params, ctx); }
  Result<double> operator()(const call::PathY& c) const { return path_coordinate(false, c.params, ctx); }
};

}  // namespace

Result<double> eval_call(const FloatCall& call, const EvalContext& ctx) {
  // Arithmetic nests only as deep as one expression's text. A question about
  // a node reads attributes that may ask further questions, a chain as long
  // as the scene is large: it counts as nesting, so it ends in an error
  // before the stack runs out.
  const bool arithmetic = std::holds_alternative<call::Add>(call) ||
                          std::holds_alternative<call::Sub>(call) ||
                          std::holds_alternative<call::Mul>(call) ||
                          std::holds_alternative<call::Div>(call) || std::holds_alternative<call::Norm>(call);
  if (arithmetic) return std::visit(CallVisitor{ctx}, static_cast<const FloatCall::variant&>(call));
  EvalContext::Nesting level(ctx, EvalContext::Visit::Question);
  if (!level.ok()) return calls_too_deep();
  if (!level.within_budget()) return too_many_nodes(ctx);
  return std::visit(CallVisitor{ctx}, static_cast<const FloatCall::variant&>(call));
}

}  // namespace engine
