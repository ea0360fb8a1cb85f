// Reading value expressions: the untagged forms of `Expr`, colour constants
// and node ids.

#include <memory>
#include <string>

#include "common/json_errors.hpp"
#include "common/json_reader.hpp"
#include "engine/css_color.hpp"
#include "engine/values_reader.hpp"

namespace engine {
namespace {

using common::Error;
using common::Result;
using common::Status;
using common::json::Kind;

// Each specialisation returns false and leaves out untouched when the JSON value is not a constant
// of its type.
template <class T>
bool read_const(const Value& v, T& out);

template <>
bool read_const<double>(const Value& v, double& out) {
  if (!v.is_number()) return false;
  out = v.as_f64();
  return true;
}

template <>
bool read_const<bool>(const Value& v, bool& out) {
  if (!v.is_bool()) return false;
  out = v.boolean;
  return true;
}

template <>
bool read_const<SharedStr>(const Value& v, SharedStr& out) {
  if (!v.is_string()) return false;
  out = SharedStr(v.str());
  return true;
}

template <>
bool read_const<Color>(const Value& v, Color& out) {
  if (!v.is_string()) return false;
  // An empty string reads as a colour with all four channels zero and is never handed to the CSS
  // parser.
  if (v.count == 0) {
    out = Color{0, 0, 0, 0};
    return true;
  }
  // Any other string must parse as a CSS colour, otherwise it is not a constant.
  auto c = parse_css_color(v.str());
  if (!c) return false;
  out = *c;
  return true;
}

// Cheap tests for forms that certainly fail, so that failed attempts (whose
// reasons are dropped anyway) cost no work and no error text.
bool may_be_call(const Value& v) {
  if (v.is_object()) return v.find("fn") != nullptr;
  if (v.is_array()) {
    auto e = v.elements();
    // An array qualifies only when it is non-empty and its first element is a string or an
    // unsigned integer.
    return !e.empty() && (e[0].kind == Kind::String || e[0].kind == Kind::UInt);
  }
  return false;
}

bool may_be_animated(const Value& v) {
  if (v.is_object()) return v.find("values") != nullptr;
  // Animated candidates are an object with a "values" key, or an array of exactly one element.
  return v.is_array() && v.count == 1;
}

// Tries the forms in a fixed order: constant, then call (numbers only), then animated value, then
// an object with a single "expr" key, which is wrapped as Inherited. A failed attempt is discarded
// and the next is tried. out is only replaced on success, so when every form fails it keeps its
// previous content and kNoExprVariant is returned.
template <class T>
Status read_expr_into(const Value& v, Expr<T>& out) {
  {
    T c{};
    if (read_const<T>(v, c)) {
      // An attribute not read before holds a constant already: it takes the
      // value without the variant's way round its alternatives.
      if (auto* held = std::get_if<expr::Const<T>>(&out)) {
        held->value = std::move(c);
      } else {
        out.template emplace<expr::Const<T>>(expr::Const<T>{std::move(c)});
      }
      return {};
    }
  }
  // Calls exist only for numbers; for the other types this branch is compiled out.
  if constexpr (std::is_same_v<T, double>) {
    if (may_be_call(v)) {
      auto call = std::make_unique<FloatCall>();
      if (read_float_call(v, *call).ok()) {
        out.template emplace<expr::Call>(expr::Call{std::move(call)});
        return {};
      }
    }
  }
  if (may_be_animated(v)) {
    auto av = std::make_unique<AnimatedValue<T>>();
    if (read_animated_value<T>(v, *av).ok()) {
      out.template emplace<expr::AnimValue<T>>(expr::AnimValue<T>{std::move(av)});
      return {};
    }
  }
  if (v.is_object()) {
    const Value* inner = nullptr;
    // A second "expr" key disqualifies the object from the Inherited form, and the scan stops
    // there.
    bool twice = false;
    for (const Member& m : v.members()) {
      if (common::json::same_key(m.key, "expr")) {
        twice = inner != nullptr;
        if (twice) break;
        inner = &m.value;
      }
    }
    if (inner && !twice) {
      // Nesting is bounded by the JSON reader's depth limit.
      auto e = std::make_unique<Expr<T>>();
      // The inner value may be any form, including another Inherited.
      if (read_expr_into<T>(*inner, *e).ok()) {
        out.template emplace<expr::Inherited<T>>(expr::Inherited<T>{std::move(e)});
        return {};
      }
    }
  }
  return Error(std::string(kNoExprVariant));
}

template <class T>
Result<Expr<T>> read_expr_result(const Value& v) {
  Expr<T> e;
  QM_TRY_VOID(read_expr_into<T>(v, e));
  return e;
}

}  // namespace

Status read_expr(const Value& v, Expr<double>& out) {
  return read_expr_into(v, out);
}
Status read_expr(const Value& v, Expr<Color>& out) {
  return read_expr_into(v, out);
}
Status read_expr(const Value& v, Expr<bool>& out) {
  return read_expr_into(v, out);
}
Status read_expr(const Value& v, Expr<SharedStr>& out) {
  return read_expr_into(v, out);
}

Result<Expr<double>> deserialize_expr_f64(const Value& v) {
  return read_expr_result<double>(v);
}
Result<Expr<Color>> deserialize_expr_color(const Value& v) {
  return read_expr_result<Color>(v);
}
Result<Expr<bool>> deserialize_expr_bool(const Value& v) {
  return read_expr_result<bool>(v);
}
Result<Expr<SharedStr>> deserialize_expr_string(const Value& v) {
  return read_expr_result<SharedStr>(v);
}

// Unlike read_expr, this accepts only a constant colour string; an empty string yields the
// all-zero colour.
Result<Color> parse_color(const Value& v) {
  if (!v.is_string()) return common::json::invalid_type(v, "a string");
  Color c;
  if (!read_const<Color>(v, c)) return Error("invalid color '" + std::string(v.str()) + "'");
  return c;
}

Result<NodeId> deserialize_node_id(const Value& v) {
  // Node ids are read as unsigned 32-bit integers, and to_u32's errors pass through unchanged.
  return common::json::to_u32(v);
}

Result<std::vector<NodeId>> deserialize_id_list(const Value& v) {
  if (!v.is_array()) return common::json::invalid_type(v, "a sequence");
  std::vector<NodeId> ids;
  // One failing element aborts the whole list.
  ids.reserve(v.count);
  for (const Value& e : v.elements()) {
    QM_TRY(NodeId id, deserialize_node_id(e));
    ids.push_back(id);
  }
  return ids;
}

}  // namespace engine
