// Reading function calls: {"fn": tag, params...} or [tag, params...].

#include <string>

#include "common/json_errors.hpp"
#include "engine/record_reader.hpp"
#include "engine/values_reader.hpp"

namespace engine {
namespace {

using common::Result;
using common::Status;
namespace json = common::json;
using records::Field;
using records::Pending;
using records::set;

constexpr records::Field<FloatParamsPair> kPairFields[] = {
    {"a", true, [](FloatParamsPair& r, const Value& v) { return set(r.a, deserialize_expr_f64(v)); }},
    {"b", true, [](FloatParamsPair& r, const Value& v) { return set(r.b, deserialize_expr_f64(v)); }},
};

constexpr records::Field<CallParamsPathPoint> kPathPointFields[] = {
    {"node", true, [](CallParamsPathPoint& r, const Value& v) { return set(r.node, deserialize_node_id(v)); }},
    {"t", true, [](CallParamsPathPoint& r, const Value& v) { return set(r.t, deserialize_expr_f64(v)); }},
};

constexpr records::Field<CallParamsNodeTransform> kTransformFields[] = {
    {"source", true,
     [](CallParamsNodeTransform& r, const Value& v) { return set(r.source, deserialize_node_id(v)); }},
    {"target", true,
     [](CallParamsNodeTransform& r, const Value& v) { return set(r.target, deserialize_node_id(v)); }},
    {"x", true, [](CallParamsNodeTransform& r, const Value& v) { return set(r.x, deserialize_expr_f64(v)); }},
    {"y", true, [](CallParamsNodeTransform& r, const Value& v) { return set(r.y, deserialize_expr_f64(v)); }},
};

struct NodeParam {
  NodeId node = 0;
};
constexpr records::Field<NodeParam> kNodeFields[] = {
    {"node", true, [](NodeParam& r, const Value& v) { return set(r.node, deserialize_node_id(v)); }},
};

// The parameters after the tag: the other members of the object, or the
// elements after the tag.
struct Rest {
  bool is_seq = false;
  Pending members;
  std::span<const Value> elements;
};

template <class R, std::size_t N>
Result<R> read_record(const Field<R> (&fields)[N], const Rest& rest, std::string_view name) {
  R r;
  if (rest.is_seq) {
    std::string fewer = std::string(name) + " with " + std::to_string(N) + (N == 1 ? " element" : " elements");
    QM_TRY_VOID(records::read_fields_seq(fields, r, rest.elements, fewer, json::elements_in_sequence(N)));
  } else {
    QM_TRY_VOID(records::read_fields(fields, r, rest.members, nullptr));
  }
  return r;
}

Result<std::size_t> read_tag(const Value& v) {
  if (v.is_string()) return float_call_variant_from_str(v.str());
  if (v.kind == json::Kind::UInt) {
    if (v.uint < std::size(kFloatCallTags)) return static_cast<std::size_t>(v.uint);
    return json::invalid_value(json::describe_unsigned(v.uint), "variant index 0 <= i < 14");
  }
  return json::invalid_type(v, "variant identifier");
}

template <class Variant>
Result<FloatCall> node_call(const Rest& rest, std::string_view name) {
  QM_TRY(NodeParam p, read_record(kNodeFields, rest, name));
  return FloatCall(Variant{p.node});
}

}  // namespace

Result<std::size_t> float_call_variant_from_str(std::string_view tag) {
  for (std::size_t i = 0; i < std::size(kFloatCallTags); ++i) {
    if (kFloatCallTags[i] == tag) return i;
  }
  return json::unknown_variant(tag, std::span<const std::string_view>(kFloatCallTags));
}

Result<FloatCall> deserialize_float_call(const Value& v) {
  std::size_t index = 0;
  Rest rest;
  if (v.is_object()) {
    bool found = false;
    rest.members.reserve(v.count);
    for (const Member& m : v.members()) {
      if (m.key == "fn") {
        if (found) return json::duplicate_field("fn");
        found = true;
        QM_TRY(index, read_tag(m.value));
      } else {
        rest.members.push_back(&m);
      }
    }
    if (!found) return json::missing_field("fn");
  } else if (v.is_array()) {
    auto e = v.elements();
    if (e.empty()) return json::missing_field("fn");
    QM_TRY(index, read_tag(e[0]));
    rest.is_seq = true;
    rest.elements = e.subspan(1);
  } else {
    return json::invalid_type(v, "internally tagged enum FloatCall");
  }

  switch (index) {
    case 0:
    case 1: {
      QM_TRY(CallParamsNodeTransform p, read_record(kTransformFields, rest, "struct CallParamsNodeTransform"));
      if (index == 0) return FloatCall(call::NodeTransformX{std::move(p)});
      return FloatCall(call::NodeTransformY{std::move(p)});
    }
    case 2: case 3: case 4: case 5: case 6: {
      QM_TRY(FloatParamsPair p, read_record(kPairFields, rest, "struct FloatParamsPair"));
      switch (index) {
        case 2: return FloatCall(call::Add{std::move(p)});
        case 3: return FloatCall(call::Sub{std::move(p)});
        case 4: return FloatCall(call::Mul{std::move(p)});
        case 5: return FloatCall(call::Div{std::move(p)});
        default: return FloatCall(call::Norm{std::move(p)});
      }
    }
    case 7: return node_call<call::DefaultWidth>(rest, "struct variant FloatCall::DefaultWidth");
    case 8: return node_call<call::DefaultHeight>(rest, "struct variant FloatCall::DefaultHeight");
    case 9: return node_call<call::DefaultX>(rest, "struct variant FloatCall::DefaultX");
    case 10: return node_call<call::DefaultY>(rest, "struct variant FloatCall::DefaultY");
    case 11: return node_call<call::PathLength>(rest, "struct variant FloatCall::PathLength");
    default: {
      QM_TRY(CallParamsPathPoint p, read_record(kPathPointFields, rest, "struct CallParamsPathPoint"));
      if (index == 12) return FloatCall(call::PathX{std::move(p)});
      return FloatCall(call::PathY{std::move(p)});
    }
  }
}

}  // namespace engine
