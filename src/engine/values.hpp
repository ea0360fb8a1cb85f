#pragma once
// Value expressions of the animation model: every animatable attribute is an
// `Expr` over one of four value types (number = double, `Color`, bool,
// `SharedStr`): a constant, a function call (numbers only), a keyframed value
// or an inherited value wrapping another expression.
//
// Expressions are built once by the reader and never changed or moved while
// the `Animation` holding them lives: the frame evaluator identifies an
// expression by its address. Nested parts (calls, keyframe tables, inherited
// inner expressions) sit behind owning pointers, so an `Expr` stays small.
//
// Cases are std::variant alternatives in declaration order (Const, Call,
// AnimValue, Inherited); use std::get_if / std::visit. Evaluating them is the
// frame evaluator's, in free functions over these types.

#include <cstdint>
#include <memory>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/color.hpp"
#include "common/shared_str.hpp"

namespace engine {

using common::Color;
using common::FrameId;
using common::NodeId;
using common::SharedStr;

struct FloatCall;
template <class T>
struct Expr;
template <class T>
struct AnimatedValue;

namespace expr {

template <class T>
struct Const {
  T value{};
};

// The call case of a number expression.
struct Call {
  std::unique_ptr<const FloatCall> call;
};

// The call case of colour, boolean and string expressions: it has no values,
// so such an expression is never a call.
struct NoCall {
  NoCall() = delete;
};

template <class T>
struct AnimValue {
  std::unique_ptr<const AnimatedValue<T>> value;
};

// Taken over from an ancestor: the value is the inner expression's.
template <class T>
struct Inherited {
  std::unique_ptr<const Expr<T>> expr;
};

template <class T>
using CallCase = std::conditional_t<std::is_same_v<T, double>, Call, NoCall>;

}  // namespace expr

template <class T>
struct Expr : std::variant<expr::Const<T>, expr::CallCase<T>, expr::AnimValue<T>, expr::Inherited<T>> {
  using Base = std::variant<expr::Const<T>, expr::CallCase<T>, expr::AnimValue<T>, expr::Inherited<T>>;
  using Base::Base;
  using value_type = T;

  Expr() = default;
  Expr(Expr&&) noexcept = default;
  Expr& operator=(Expr&&) noexcept = default;
  Expr(const Expr&) = delete;
  Expr& operator=(const Expr&) = delete;
};

using NumberExpr = Expr<double>;
using ColorExpr = Expr<Color>;
using BoolExpr = Expr<bool>;
using StringExpr = Expr<SharedStr>;

// A node attribute: one expression, written in JSON exactly as the expression.
// The evaluator takes `&attr.expr` as the attribute's identity.
template <class T>
struct AttrExpr {
  Expr<T> expr;
};

// ---- Keyframes

// The transition into a keyframe, from the keyframe before it.
enum class Transition : std::uint8_t { Step, Linear };

namespace keyframe {

// Ends the stretch over which the previous value is held; carries nothing.
struct Hold {};

template <class T>
struct Valued {
  Expr<T> value;
  Transition tr = Transition::Step;
};

}  // namespace keyframe

template <class T>
struct KeyFrame : std::variant<keyframe::Hold, keyframe::Valued<T>> {
  using Base = std::variant<keyframe::Hold, keyframe::Valued<T>>;
  using Base::Base;
  [[nodiscard]] bool is_hold() const { return this->index() == 0; }
};

// The keyframes of one value, ordered by frame, at most one per frame. The
// table is sorted once when read and never changes, so a sorted array serves
// as the ordered map; it may be empty and may begin with a hold.
template <class T>
struct AnimatedValue {
  struct Entry {
    FrameId frame = 0;
    KeyFrame<T> key_frame;
  };
  std::vector<Entry> values;
};

// ---- Function calls

struct FloatParamsPair {
  Expr<double> a;
  Expr<double> b;
};

struct CallParamsPathPoint {
  NodeId node = 0;
  Expr<double> t;
};

struct CallParamsNodeTransform {
  NodeId source = 0;
  NodeId target = 0;
  Expr<double> x;
  Expr<double> y;
};

namespace call {
// X, Y of the point (x, y) of node `source`'s coordinates in node `target`'s.
struct NodeTransformX {
  CallParamsNodeTransform params;
};
struct NodeTransformY {
  CallParamsNodeTransform params;
};
struct Add {
  FloatParamsPair params;
};
struct Sub {
  FloatParamsPair params;
};
struct Mul {
  FloatParamsPair params;
};
struct Div {
  FloatParamsPair params;
};
// a divided by the length of (a, b).
struct Norm {
  FloatParamsPair params;
};
// Natural size of a node.
struct DefaultWidth {
  NodeId node = 0;
};
struct DefaultHeight {
  NodeId node = 0;
};
// Position a node takes from its parent's layout.
struct DefaultX {
  NodeId node = 0;
};
struct DefaultY {
  NodeId node = 0;
};
struct PathLength {
  NodeId node = 0;
};
// Point at fraction t of a path's length.
struct PathX {
  CallParamsPathPoint params;
};
struct PathY {
  CallParamsPathPoint params;
};
}  // namespace call

// Variant order is the order of the "fn" tags (index 0 to 13).
struct FloatCall : std::variant<call::NodeTransformX, call::NodeTransformY, call::Add, call::Sub, call::Mul,
                                call::Div, call::Norm, call::DefaultWidth, call::DefaultHeight,
                                call::DefaultX, call::DefaultY, call::PathLength, call::PathX, call::PathY> {
  using variant::variant;
};

}  // namespace engine
