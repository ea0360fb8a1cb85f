#pragma once
// The value of an expression at the frame of an evaluation context.
//
// These evaluate directly, without the re-entry guard: the guard belongs to
// attributes, which `EvalContext` evaluates (eval_context.hpp). Nested
// expressions (keyframe values, inherited inner expressions, call operands)
// are evaluated through these at the same frame.

#include <type_traits>
#include <variant>

#include "common/result.hpp"
#include "engine/values.hpp"

namespace engine {

class EvalContext;

// The keyframe walk of a keyframed value (interpolate.cpp). Strings never
// fail: where the other types have no value, a string is empty.
template <class T>
common::Result<T> eval_animated(const AnimatedValue<T>& value, const EvalContext& ctx);

// A function call of a number expression (eval_call.cpp).
common::Result<double> eval_call(const FloatCall& call, const EvalContext& ctx);

template <class T>
common::Result<T> eval_expr(const Expr<T>& e, const EvalContext& ctx) {
  const Expr<T>* cur = &e;
  // An inherited form only marks the attribute; its value is the inner one.
  while (const auto* inherited = std::get_if<expr::Inherited<T>>(cur)) cur = inherited->expr.get();
  if (const auto* c = std::get_if<expr::Const<T>>(cur)) return c->value;
  if (const auto* a = std::get_if<expr::AnimValue<T>>(cur)) return eval_animated(*a->value, ctx);
  if constexpr (std::is_same_v<T, double>) {
    return eval_call(*std::get_if<expr::Call>(cur)->call, ctx);
  } else {
    return T{};  // colours, booleans and strings have no call case
  }
}

inline common::Result<double> eval_number(const Expr<double>& e, const EvalContext& ctx) {
  return eval_expr(e, ctx);
}
inline common::Result<Color> eval_color(const Expr<Color>& e, const EvalContext& ctx) {
  return eval_expr(e, ctx);
}
inline common::Result<bool> eval_bool(const Expr<bool>& e, const EvalContext& ctx) {
  return eval_expr(e, ctx);
}
// Shares the stored text; never fails.
inline SharedStr eval_string(const Expr<SharedStr>& e, const EvalContext& ctx) {
  auto r = eval_expr(e, ctx);
  return r.ok() ? std::move(r).value() : SharedStr();
}

// The form an attribute counts as: inherited when its own expression is.
template <class T>
bool is_inherited_form(const Expr<T>& e) {
  return std::holds_alternative<expr::Inherited<T>>(e);
}

}  // namespace engine
