#pragma once
// Readers of the model's values from parsed JSON values (`common::json::Value`
// trees). Their errors carry no position: the stream reader of the animation
// document gives them the place where it stood (see common/json_reader.hpp).
//
// An expression tries its forms in turn (constant, call, keyframed value,
// inherited value); the first that reads wins, and when none does the only
// error is "data did not match any variant of untagged enum Expr".

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "common/json_value.hpp"
#include "common/result.hpp"
#include "engine/layout_def.hpp"
#include "engine/nodes.hpp"
#include "engine/values.hpp"

namespace engine {

using common::json::Member;
using common::json::Value;

inline constexpr std::string_view kNoExprVariant = "data did not match any variant of untagged enum Expr";

common::Result<Expr<double>> deserialize_expr_f64(const Value& v);
common::Result<Expr<Color>> deserialize_expr_color(const Value& v);
common::Result<Expr<bool>> deserialize_expr_bool(const Value& v);
common::Result<Expr<SharedStr>> deserialize_expr_string(const Value& v);

// A colour constant: a JSON string, "" being transparent black, any other text
// CSS colour text ("invalid color '{}'" when it is not).
common::Result<Color> parse_color(const Value& v);

// An integer 0 to 4294967295, nothing else (3.0 included).
common::Result<NodeId> deserialize_node_id(const Value& v);
common::Result<std::vector<NodeId>> deserialize_id_list(const Value& v);

// Keyframed values: {"values": [...]} or [[...]], keyframes as objects
// {"frame", "value", "tr", "op"} or arrays [frame, value, tr, op].
template <class T>
common::Result<AnimatedValue<T>> deserialize_animated_value(const Value& v);
common::Result<Transition> deserialize_transition(const Value& v);

common::Result<FloatCall> deserialize_float_call(const Value& v);
common::Result<std::size_t> float_call_variant_from_str(std::string_view tag);
inline constexpr std::string_view kFloatCallTags[] = {
    "node_transform_x", "node_transform_y", "+",         "-",         "*",           "/",      "norm",
    "default_width",    "default_height",   "default_x", "default_y", "path_length", "path_x", "path_y"};

common::Result<Layout> deserialize_layout(const Value& v);

// The same readers building their result in place, where it is to stay
// (expressions must not move once the animation is built, and moving them on
// the way costs time). An expression is only assigned when it reads; a record
// is left half read after a failure.
common::Status read_expr(const Value& v, Expr<double>& out);
common::Status read_expr(const Value& v, Expr<Color>& out);
common::Status read_expr(const Value& v, Expr<bool>& out);
common::Status read_expr(const Value& v, Expr<SharedStr>& out);
template <class T>
common::Status read_animated_value(const Value& v, AnimatedValue<T>& out);
common::Status read_float_call(const Value& v, FloatCall& out);
common::Status read_layout(const Value& v, Layout& out);
// A node's keys other than "id", "start" and "end", in document order;
// `scratch` is working space the caller may reuse from node to node.
common::Status read_node_kind(std::span<const Member> keys, NodeKind& out,
                              std::vector<const Member*>& scratch);
// The "width" and "height" keys among an object's other keys.
common::Status read_size(std::span<const Member> keys, Size& out);

}  // namespace engine
