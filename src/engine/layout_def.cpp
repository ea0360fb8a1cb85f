// Reading a group's layout: {"kind": tag, ...} or [tag, fields...].

#include <string>

#include "common/json_errors.hpp"
#include "common/json_reader.hpp"
#include "engine/record_reader.hpp"
#include "engine/values_reader.hpp"

namespace engine {
namespace {

using common::Result;
using common::Status;
namespace json = common::json;
using records::set;

constexpr std::string_view kLayoutTags[] = {"center", "column", "row"};

// Column and Row have the same fields.
template <class Lane>
constexpr records::Field<Lane> kLaneFields[] = {
    {"gap", true, [](Lane& r, const Value& v) { return read_expr(v, r.gap.expr); }},
    {"align", true, [](Lane& r, const Value& v) { return read_expr(v, r.align.expr); }},
    {"reserve", true, [](Lane& r, const Value& v) { return set(r.reserve, json::to_bool(v)); }},
};

Result<std::size_t> variant_from_content(const Value& tag) {
  if (tag.is_string()) return Layout::variant_from_str(tag.str());
  if (tag.kind == json::Kind::UInt) {
    if (tag.uint < 3) return static_cast<std::size_t>(tag.uint);
    return json::invalid_value(json::describe_unsigned(tag.uint), "variant index 0 <= i < 3");
  }
  return json::invalid_type(tag, "variant identifier");
}

}  // namespace

Result<std::size_t> Layout::variant_from_str(std::string_view tag) {
  for (std::size_t i = 0; i < std::size(kLayoutTags); ++i) {
    if (kLayoutTags[i] == tag) return i;
  }
  return json::unknown_variant(tag, std::span<const std::string_view>(kLayoutTags));
}

Status read_layout(const Value& v, Layout& out) {
  std::size_t index = 0;
  bool is_seq = false;
  std::span<const Member> members;  // "kind" among them is no field, so it is passed over
  std::span<const Value> elements;
  // The tag is found first (a repeated or missing "kind" wins over a bad
  // tag), then decoded.
  const Value* tag = nullptr;
  if (v.is_object()) {
    for (const Member& m : v.members()) {
      if (common::json::same_key(m.key, "kind")) {
        if (tag) return json::duplicate_field("kind");
        tag = &m.value;
      }
    }
    if (!tag) return json::missing_field("kind");
    members = v.members();
  } else if (v.is_array()) {
    auto e = v.elements();
    if (e.empty()) return json::missing_field("kind");
    tag = &e[0];
    is_seq = true;
    elements = e.subspan(1);
  } else {
    return json::invalid_type(v, "internally tagged enum Layout");
  }
  QM_TRY(index, variant_from_content(*tag));

  if (index == 0) {
    // The other keys of a centre layout are ignored; its array form holds the tag alone.
    if (is_seq && !elements.empty()) return json::invalid_length(elements.size(), json::elements_in_sequence(0));
    out.emplace<layout::Center>();
    return {};
  }
  auto read_lane = [&](auto& lane) -> Status {
    if (is_seq) {
      std::string expected = std::string("struct variant Layout::") + (index == 1 ? "Column" : "Row") + " with 3 elements";
      // Too few or too many values give the same message.
      return records::read_fields_seq(kLaneFields<std::decay_t<decltype(lane)>>, lane, elements, expected, expected);
    }
    return records::read_fields(kLaneFields<std::decay_t<decltype(lane)>>, lane, members);
  };
  if (index == 1) return read_lane(out.emplace<layout::Column>());
  return read_lane(out.emplace<layout::Row>());
}

Result<Layout> deserialize_layout(const Value& v) {
  Layout l;
  QM_TRY_VOID(read_layout(v, l));
  return l;
}

}  // namespace engine
