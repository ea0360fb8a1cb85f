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
using records::set;

// Each field pairs a key with a reader that writes into the record. read_record uses the same
// table for both the object form and the sequence form.
constexpr records::Field<FloatParamsPair> kPairFields[] = {
    {"a", true, [](FloatParamsPair& r, const Value& v) { return read_expr(v, r.a); }},
    {"b", true, [](FloatParamsPair& r, const Value& v) { return read_expr(v, r.b); }},
};

constexpr records::Field<CallParamsPathPoint> kPathPointFields[] = {
    {"node", true,
     [](CallParamsPathPoint& r, const Value& v) { return set(r.node, deserialize_node_id(v)); }},
    {"t", true, [](CallParamsPathPoint& r, const Value& v) { return read_expr(v, r.t); }},
};

// Shared by NodeTransformX and NodeTransformY, which take the same four parameters.
constexpr records::Field<CallParamsNodeTransform> kTransformFields[] = {
    {"source", true,
     [](CallParamsNodeTransform& r, const Value& v) { return set(r.source, deserialize_node_id(v)); }},
    {"target", true,
     [](CallParamsNodeTransform& r, const Value& v) { return set(r.target, deserialize_node_id(v)); }},
    {"x", true, [](CallParamsNodeTransform& r, const Value& v) { return read_expr(v, r.x); }},
    {"y", true, [](CallParamsNodeTransform& r, const Value& v) { return read_expr(v, r.y); }},
};

// Holds just a node id. It is read through kNodeFields and then moved into the variants whose only
// parameter is a node.
struct NodeParam {
  NodeId node = 0;
};
constexpr records::Field<NodeParam> kNodeFields[] = {
    {"node", true, [](NodeParam& r, const Value& v) { return set(r.node, deserialize_node_id(v)); }},
};

using records::Tagged;

// In the sequence form, `name` and N make the expectation text of a length fault, for example
// "struct FloatParamsPair with 2 elements". In the object form the members are matched by key.
template <class R, std::size_t N>
Status read_record(const Field<R> (&fields)[N], R& r, const Tagged& rest, std::string_view name) {
  if (rest.is_seq) {
    std::string fewer =
        std::string(name) + " with " + std::to_string(N) + (N == 1 ? " element" : " elements");
    return records::read_fields_seq(fields, r, rest.elements, fewer, json::elements_in_sequence(N));
  }
  return records::read_fields(fields, r, rest.members);
}

template <class Variant>
Status node_call(FloatCall& out, const Tagged& rest, std::string_view name) {
  NodeParam p;
  QM_TRY_VOID(read_record(kNodeFields, p, rest, name));
  // These variants are built straight from the node id, not through a params member.
  out.emplace<Variant>(Variant{p.node});
  return {};
}

template <class Variant, class R, std::size_t N>
Status params_call(FloatCall& out, const Field<R> (&fields)[N], const Tagged& rest, std::string_view name) {
  // emplace makes Variant the active alternative, and its params are then read in place.
  return read_record(fields, out.emplace<Variant>().params, rest, name);
}

}  // namespace

// Gives an index into kFloatCallTags, which read_float_call's switch maps to variants. A
// one-character tag is resolved without a search ("*" gives 4, Mul), and any other one-character
// tag is unknown.
Result<std::size_t> float_call_variant_from_str(std::string_view tag) {
  // The arithmetic tags are one character long and the most common.
  if (tag.size() == 1) {
    switch (tag[0]) {
      case '+':
        return std::size_t{2};
      case '-':
        return std::size_t{3};
      case '*':
        return std::size_t{4};
      case '/':
        return std::size_t{5};
      default:
        break;
    }
  } else {
    for (std::size_t i = 0; i < std::size(kFloatCallTags); ++i) {
      if (common::json::same_key(kFloatCallTags[i], tag)) return i;
    }
  }
  // The fault lists every tag in kFloatCallTags.
  return json::unknown_variant(tag, std::span<const std::string_view>(kFloatCallTags));
}

Status read_float_call(const Value& v, FloatCall& out) {
  // Separates the tag, under "fn" or as the first item of the array form, from the parameters.
  QM_TRY(const Tagged rest, records::split_tagged(v, "fn", "internally tagged enum FloatCall"));
  QM_TRY(const std::size_t index,
         records::read_variant_index(*rest.tag, std::size(kFloatCallTags), float_call_variant_from_str));

  constexpr std::string_view kTransform = "struct CallParamsNodeTransform";
  constexpr std::string_view kPair = "struct FloatParamsPair";
  constexpr std::string_view kPathPoint = "struct CallParamsPathPoint";
  // Case numbers are positions in kFloatCallTags; default takes every index past 12, which is
  // PathY.
  switch (index) {
    case 0:
      return params_call<call::NodeTransformX>(out, kTransformFields, rest, kTransform);
    case 1:
      return params_call<call::NodeTransformY>(out, kTransformFields, rest, kTransform);
    case 2:
      return params_call<call::Add>(out, kPairFields, rest, kPair);
    case 3:
      return params_call<call::Sub>(out, kPairFields, rest, kPair);
    case 4:
      return params_call<call::Mul>(out, kPairFields, rest, kPair);
    case 5:
      return params_call<call::Div>(out, kPairFields, rest, kPair);
    case 6:
      return params_call<call::Norm>(out, kPairFields, rest, kPair);
    case 7:
      // Node-only calls name themselves as struct variants in their faults.
      return node_call<call::DefaultWidth>(out, rest, "struct variant FloatCall::DefaultWidth");
    case 8:
      return node_call<call::DefaultHeight>(out, rest, "struct variant FloatCall::DefaultHeight");
    case 9:
      return node_call<call::DefaultX>(out, rest, "struct variant FloatCall::DefaultX");
    case 10:
      return node_call<call::DefaultY>(out, rest, "struct variant FloatCall::DefaultY");
    case 11:
      return node_call<call::PathLength>(out, rest, "struct variant FloatCall::PathLength");
    case 12:
      return params_call<call::PathX>(out, kPathPointFields, rest, kPathPoint);
    default:
      return params_call<call::PathY>(out, kPathPointFields, rest, kPathPoint);
  }
}

Result<FloatCall> deserialize_float_call(const Value& v) {
  // Built empty and filled by read_float_call; on a fault only the error is returned.
  FloatCall call;
  QM_TRY_VOID(read_float_call(v, call));
  return call;
}

}  // namespace engine
