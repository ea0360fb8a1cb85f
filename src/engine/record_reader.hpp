#pragma once
// Reading records whose fields are the keys of a JSON object (or the elements
// of an array, by position), with the messages of the JSON reader: a field
// given twice is "duplicate field `{}`", an absent required one "missing
// field `{}`" (the first in declaration order), keys of no field are passed on
// in document order (to a record read later from the same object) or ignored.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_errors.hpp"
#include "common/json_value.hpp"
#include "common/result.hpp"

namespace engine::records {

using common::json::Member;
using common::json::Value;

// Members not yet taken by a record, in document order.
using Pending = std::vector<const Member*>;

template <class R>
struct Field {
  std::string_view key;
  bool required;
  common::Status (*read)(R& record, const Value& v);
};

template <class T>
common::Status set(T& dst, common::Result<T> r) {
  if (!r.ok()) return std::move(r).error();
  dst = std::move(r).value();
  return {};
}

// Reads the fields of `record` from all members of an object, in document
// order: a field's value is read when its key is met; keys of no field are
// ignored.
template <class R, std::size_t N>
common::Status read_fields(const Field<R> (&fields)[N], R& record, std::span<const Member> in) {
  std::array<bool, N> seen{};
  for (const Member& m : in) {
    std::size_t i = 0;
    while (i < N && !common::json::same_key(fields[i].key, m.key)) ++i;
    if (i == N) continue;
    if (seen[i]) return common::json::duplicate_field(fields[i].key);
    seen[i] = true;
    QM_TRY_VOID(fields[i].read(record, m.value));
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].required && !seen[i]) return common::json::missing_field(fields[i].key);
  }
  return {};
}

// Takes a record's fields out of `pending` (for records flattened into an
// object together with others); the members left keep their order.
template <class R, std::size_t N>
common::Status take_fields(const Field<R> (&fields)[N], R& record, Pending& pending) {
  std::array<bool, N> seen{};
  std::size_t kept = 0;
  for (std::size_t k = 0; k < pending.size(); ++k) {
    const Member* m = pending[k];
    std::size_t i = 0;
    while (i < N && !common::json::same_key(fields[i].key, m->key)) ++i;
    if (i == N) {
      pending[kept++] = m;
      continue;
    }
    if (seen[i]) return common::json::duplicate_field(fields[i].key);
    seen[i] = true;
    QM_TRY_VOID(fields[i].read(record, m->value));
  }
  pending.resize(kept);
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].required && !seen[i]) return common::json::missing_field(fields[i].key);
  }
  return {};
}

// Reads all fields by position. Fewer elements: "invalid length {n},
// expected {fewer}"; more: "invalid length {n}, expected {more}".
template <class R, std::size_t N>
common::Status read_fields_seq(const Field<R> (&fields)[N], R& record, std::span<const Value> elements,
                               std::string_view fewer, std::string_view more) {
  for (std::size_t i = 0; i < N; ++i) {
    if (i >= elements.size()) return common::json::invalid_length(i, fewer);
    QM_TRY_VOID(fields[i].read(record, elements[i]));
  }
  if (elements.size() > N) return common::json::invalid_length(elements.size(), more);
  return {};
}

// A variant identifier: the variant's name (decoded by `from_str`) or its
// index below `count`.
template <class FromStr>
common::Result<std::size_t> read_variant_index(const Value& v, std::size_t count, FromStr&& from_str) {
  if (v.is_string()) return from_str(v.str());
  if (v.kind == common::json::Kind::UInt) {
    if (v.uint < count) return static_cast<std::size_t>(v.uint);
    return common::json::invalid_value(common::json::describe_unsigned(v.uint),
                                       "variant index 0 <= i < " + std::to_string(count));
  }
  return common::json::invalid_type(v, "variant identifier");
}

// An internally tagged value, {"<key>": tag, fields...} or [tag, fields...],
// split into its tag and the rest.
struct Tagged {
  const Value* tag = nullptr;
  bool is_seq = false;
  std::span<const Member> members;  // all of the object's: the tag's key is no field, so it is passed over
  std::span<const Value> elements;  // those after the tag
};

// The tag is found before it is decoded: a repeated or missing tag key wins
// over a bad tag. `type` names the value for any other JSON type
// ("internally tagged enum Layout").
inline common::Result<Tagged> split_tagged(const Value& v, std::string_view key, std::string_view type) {
  Tagged out;
  if (v.is_object()) {
    for (const Member& m : v.members()) {
      if (common::json::same_key(m.key, key)) {
        if (out.tag) return common::json::duplicate_field(key);
        out.tag = &m.value;
      }
    }
    if (!out.tag) return common::json::missing_field(key);
    out.members = v.members();
  } else if (v.is_array()) {
    auto e = v.elements();
    if (e.empty()) return common::json::missing_field(key);
    out.tag = &e[0];
    out.is_seq = true;
    out.elements = e.subspan(1);
  } else {
    return common::json::invalid_type(v, type);
  }
  return out;
}

}  // namespace engine::records
