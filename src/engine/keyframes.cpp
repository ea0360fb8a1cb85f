// Reading keyframed values: the keyframe list as written (frame, value, tr,
// op) and the ordered table built from it.

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "common/json_errors.hpp"
#include "common/json_reader.hpp"
#include "engine/values_reader.hpp"

namespace engine {
namespace {

using common::Error;
using common::Result;
using common::Status;
namespace json = common::json;

// What a keyframe gave besides its frame; null counts as absent. The value
// itself is read straight into the table entry.
struct Given {
  bool value = false;
  bool tr = false;
  bool hold = false;  // "op" is exactly "hold"
};

// Field numbers follow the order of kKeys, which is also the array form's element order. The entry
// must already hold the Valued alternative, because `std::get` throws otherwise. A null value, tr
// or op leaves that field unread, while a null frame goes to `to_u32`.
template <class T>
Status read_field(typename AnimatedValue<T>::Entry& e, Given& g, std::size_t field, const Value& v) {
  auto& k = std::get<keyframe::Valued<T>>(e.key_frame);
  switch (field) {
    case 0: {
      QM_TRY(e.frame, json::to_u32(v));
      return {};
    }
    case 1: {
      if (v.is_null()) return {};
      QM_TRY_VOID(read_expr(v, k.value));
      g.value = true;
      return {};
    }
    case 2: {
      if (v.is_null()) return {};
      QM_TRY(k.tr, deserialize_transition(v));
      g.tr = true;
      return {};
    }
    default: {
      if (v.is_null()) return {};
      QM_TRY(std::string_view op, json::to_str(v));
      // Any op other than "hold" is accepted and counts as absent. Duplicate keys are refused in
      // the object form, so one op decides per keyframe.
      g.hold = op == "hold";
      return {};
    }
  }
}

// The index of each key here is the field number that read_field switches on.
constexpr std::string_view kKeys[] = {"frame", "value", "tr", "op"};

template <class T>
Status read_keyframe(const Value& v, typename AnimatedValue<T>::Entry& e, Given& g) {
  // Object form: unknown keys are skipped, a repeated known key fails, and only "frame" is
  // required here. Missing value or tr is judged later, once hold is known.
  if (v.is_object()) {
    bool seen[4] = {};
    for (const Member& m : v.members()) {
      std::size_t i = 0;
      while (i < 4 && !common::json::same_key(kKeys[i], m.key)) ++i;
      if (i == 4) continue;
      if (seen[i]) return json::duplicate_field(kKeys[i]);
      seen[i] = true;
      QM_TRY_VOID(read_field<T>(e, g, i, m.value));
    }
    if (!seen[0]) return json::missing_field("frame");
    return {};
  }
  // Array form is positional, so [3] gives only a frame. The first four elements are read before
  // an over-long array is refused, so a fault inside them is reported first.
  if (v.is_array()) {
    auto el = v.elements();
    if (el.empty()) return json::invalid_length(0, "struct RawKeyFrame with 4 elements");
    for (std::size_t i = 0; i < el.size() && i < 4; ++i) QM_TRY_VOID(read_field<T>(e, g, i, el[i]));
    if (el.size() > 4) return json::invalid_length(el.size(), json::elements_in_sequence(4));
    return {};
  }
  return json::invalid_type(v, "struct RawKeyFrame");
}

}  // namespace

Result<Transition> deserialize_transition(const Value& v) {
  auto from_name = [](std::string_view s) -> Result<Transition> {
    if (s == "S") return Transition::Step;
    if (s == "L") return Transition::Linear;
    return json::unknown_variant(s, {"S", "L"});
  };
  // Accepts "S" or "L" as a plain string, or as a one-key map whose value is null, e.g. {"L":
  // null}.
  if (v.is_string()) return from_name(v.str());
  if (v.is_object()) {
    if (v.count != 1) return json::invalid_value(json::kDescribeMap, "map with a single key");
    const Member& m = v.members()[0];
    QM_TRY(Transition t, from_name(m.key));
    if (!m.value.is_null()) return json::invalid_type(m.value, "unit");
    return t;
  }
  return json::invalid_type(v, "string or map");
}

template <class T>
Status read_animated_value(const Value& v, AnimatedValue<T>& out) {
  using Entry = typename AnimatedValue<T>::Entry;
  const Value* list = nullptr;
  if (v.is_object()) {
    for (const Member& m : v.members()) {
      if (!common::json::same_key(m.key, "values")) continue;
      if (list) return json::duplicate_field("values");
      list = &m.value;
    }
    if (!list) return json::missing_field("values");
  } else if (v.is_array()) {
    // The sequence form wraps the keyframe list as its single element.
    if (v.count == 0) return json::invalid_length(0, "struct AnimatedValue with 1 element");
    if (v.count > 1) return json::invalid_length(v.count, json::elements_in_sequence(1));
    list = &v.elements()[0];
  } else {
    return json::invalid_type(v, "struct AnimatedValue");
  }
  if (!list->is_array()) return json::invalid_type(*list, "a sequence");

  // The whole list is read first; then the keyframes are checked in list
  // order (the first fault ends the build, even in a keyframe that a later
  // one at the same frame would replace).
  std::vector<Entry>& entries = out.values;
  entries.clear();
  entries.reserve(list->count);
  // Most tables are short: their flags stay on the stack.
  std::array<Given, 32> given_small;
  std::vector<Given> given_large;
  Given* given = given_small.data();
  if (list->count > given_small.size()) {
    given_large.resize(list->count);
    given = given_large.data();
  }
  for (std::size_t i = 0; i < list->count; ++i) {
    Entry& e = entries.emplace_back();
    // A fresh entry starts as Valued so that read_field can write value and tr into it.
    e.key_frame.template emplace<keyframe::Valued<T>>();
    QM_TRY_VOID(read_keyframe<T>(list->elements()[i], e, given[i]));
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A hold keyframe drops whatever value or tr it gave, so neither is required of it. Any other
    // keyframe needs both, and the first one lacking either fails the whole read.
    if (given[i].hold) {
      entries[i].key_frame.template emplace<keyframe::Hold>();
    } else if (!given[i].value) {
      return Error("keyframe missing `value`");
    } else if (!given[i].tr) {
      return Error("keyframe missing `tr`");
    }
  }

  // Stable order by frame; of several keyframes at one frame the last wins.
  auto by_frame = [](const Entry& a, const Entry& b) { return a.frame < b.frame; };
  // Already-ordered lists, the usual case, skip the sort.
  if (!std::is_sorted(entries.begin(), entries.end(), by_frame)) {
    std::stable_sort(entries.begin(), entries.end(), by_frame);
  }
  // Compacts equal frames in place, with the later entry overwriting the kept one. The sort is
  // stable, so list order survives: frames [0, 5a, 5b, 9] become [0, 5b, 9]. The result is
  // strictly increasing, as find_first_after needs.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (kept > 0 && entries[kept - 1].frame == entries[i].frame) {
      entries[kept - 1] = std::move(entries[i]);
    } else {
      if (kept != i) entries[kept] = std::move(entries[i]);
      ++kept;
    }
  }
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
  return {};
}

// Returns a new table, or the first error read_animated_value reports.
template <class T>
Result<AnimatedValue<T>> deserialize_animated_value(const Value& v) {
  AnimatedValue<T> out;
  QM_TRY_VOID(read_animated_value<T>(v, out));
  return out;
}

// Instantiations for the four value types that eval_animated is built for.
template Status read_animated_value<double>(const Value&, AnimatedValue<double>&);
template Status read_animated_value<Color>(const Value&, AnimatedValue<Color>&);
template Status read_animated_value<bool>(const Value&, AnimatedValue<bool>&);
template Status read_animated_value<SharedStr>(const Value&, AnimatedValue<SharedStr>&);
template Result<AnimatedValue<double>> deserialize_animated_value<double>(const Value&);
template Result<AnimatedValue<Color>> deserialize_animated_value<Color>(const Value&);
template Result<AnimatedValue<bool>> deserialize_animated_value<bool>(const Value&);
template Result<AnimatedValue<SharedStr>> deserialize_animated_value<SharedStr>(const Value&);

}  // namespace engine
