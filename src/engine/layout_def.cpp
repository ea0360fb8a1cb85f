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

}  // namespace

Result<std::size_t> Layout::variant_from_str(std::string_view tag) {
  for (std::size_t i = 0; i < std::size(kLayoutTags); ++i) {
    if (kLayoutTags[i] == tag) return i;
  }
  return json::unknown_variant(tag, std::span<const std::string_view>(kLayoutTags));
}

Status read_layout(const Value& v, Layout& out) {
  QM_TRY(const records::Tagged rest, records::split_tagged(v, "kind", "internally tagged enum Layout"));
  QM_TRY(const std::size_t index,
         records::read_variant_index(*rest.tag, std::size(kLayoutTags), Layout::variant_from_str));

  if (index == 0) {
    // The other keys of a centre layout are ignored; its array form holds the tag alone.
    if (rest.is_seq && !rest.elements.empty()) {
      return json::invalid_length(rest.elements.size(), json::elements_in_sequence(0));
    }
    out.emplace<layout::Center>();
    return {};
  }
  auto read_lane = [&](auto& lane) -> Status {
    if (rest.is_seq) {
      std::string expected =
          std::string("struct variant Layout::") + (index == 1 ? "Column" : "Row") + " with 3 elements";
      // Too few or too many values give the same message.
      return records::read_fields_seq(kLaneFields<std::decay_t<decltype(lane)>>, lane, rest.elements,
                                      expected, expected);
    }
    return records::read_fields(kLaneFields<std::decay_t<decltype(lane)>>, lane, rest.members);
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
