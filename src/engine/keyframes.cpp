// Reading keyframed values: the keyframe list as read (`RawKeyFrame`) and the
// ordered table built from it.

#include <algorithm>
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

template <class T>
Result<Expr<T>> read_value_expr(const Value& v) {
  if constexpr (std::is_same_v<T, double>) return deserialize_expr_f64(v);
  if constexpr (std::is_same_v<T, Color>) return deserialize_expr_color(v);
  if constexpr (std::is_same_v<T, bool>) return deserialize_expr_bool(v);
  if constexpr (std::is_same_v<T, SharedStr>) return deserialize_expr_string(v);
}

// One keyframe as written; null counts as absent.
template <class T>
struct RawKeyFrame {
  FrameId frame = 0;
  std::optional<Expr<T>> value;
  std::optional<Transition> tr;
  bool hold = false;  // "op" is exactly "hold"
};

template <class T>
Status read_raw_field(RawKeyFrame<T>& k, std::size_t field, const Value& v) {
  switch (field) {
    case 0: {
      QM_TRY(k.frame, json::to_u32(v));
      return {};
    }
    case 1: {
      if (v.is_null()) return {};
      QM_TRY(Expr<T> e, read_value_expr<T>(v));
      k.value.emplace(std::move(e));
      return {};
    }
    case 2: {
      if (v.is_null()) return {};
      QM_TRY(k.tr, deserialize_transition(v));
      return {};
    }
    default: {
      if (v.is_null()) return {};
      QM_TRY(std::string_view op, json::to_str(v));
      k.hold = op == "hold";
      return {};
    }
  }
}

constexpr std::string_view kRawKeys[] = {"frame", "value", "tr", "op"};

template <class T>
Result<RawKeyFrame<T>> read_raw_keyframe(const Value& v) {
  RawKeyFrame<T> k;
  if (v.is_object()) {
    bool seen[4] = {};
    for (const Member& m : v.members()) {
      std::size_t i = 0;
      while (i < 4 && kRawKeys[i] != m.key) ++i;
      if (i == 4) continue;
      if (seen[i]) return json::duplicate_field(kRawKeys[i]);
      seen[i] = true;
      QM_TRY_VOID(read_raw_field(k, i, m.value));
    }
    if (!seen[0]) return json::missing_field("frame");
    return k;
  }
  if (v.is_array()) {
    auto e = v.elements();
    if (e.empty()) return json::invalid_length(0, "struct RawKeyFrame with 4 elements");
    for (std::size_t i = 0; i < e.size() && i < 4; ++i) QM_TRY_VOID(read_raw_field(k, i, e[i]));
    if (e.size() > 4) return json::invalid_length(e.size(), json::elements_in_sequence(4));
    return k;
  }
  return json::invalid_type(v, "struct RawKeyFrame");
}

// Convert in list order (the first fault ends the build, even in a keyframe
// a later one would replace), stable-sort by frame, and keep the last of
// each frame.
template <class T>
Result<AnimatedValue<T>> build_keyframes(std::vector<RawKeyFrame<T>> raw) {
  using Entry = typename AnimatedValue<T>::Entry;
  std::vector<Entry> entries;
  entries.reserve(raw.size());
  for (RawKeyFrame<T>& k : raw) {
    if (k.hold) {
      entries.push_back(Entry{k.frame, KeyFrame<T>(keyframe::Hold{})});
      continue;
    }
    if (!k.value) return Error("keyframe missing `value`");
    if (!k.tr) return Error("keyframe missing `tr`");
    entries.push_back(Entry{k.frame, KeyFrame<T>(keyframe::Valued<T>{std::move(*k.value), *k.tr})});
  }
  auto by_frame = [](const Entry& a, const Entry& b) { return a.frame < b.frame; };
  if (!std::is_sorted(entries.begin(), entries.end(), by_frame)) {
    std::stable_sort(entries.begin(), entries.end(), by_frame);
  }
  AnimatedValue<T> out;
  out.values.reserve(entries.size());
  for (Entry& e : entries) {
    if (!out.values.empty() && out.values.back().frame == e.frame) {
      out.values.back() = std::move(e);
    } else {
      out.values.push_back(std::move(e));
    }
  }
  return out;
}

}  // namespace

Result<Transition> deserialize_transition(const Value& v) {
  auto from_name = [](std::string_view s) -> Result<Transition> {
    if (s == "S") return Transition::Step;
    if (s == "L") return Transition::Linear;
    return json::unknown_variant(s, {"S", "L"});
  };
  if (v.is_string()) return from_name(v.str());
  if (v.is_object()) {
    if (v.count != 1) return json::invalid_value(json::kDescribeMap, "map with a single key");
    const Member& m = v.members()[0];
    QM_TRY(Transition t, from_name(m.key));
    if (!m.value.is_null()) return json::invalid_type(m.value, "unit variant");
    return t;
  }
  return json::invalid_type(v, "string or map");
}

template <class T>
Result<AnimatedValue<T>> deserialize_animated_value(const Value& v) {
  const Value* list = nullptr;
  if (v.is_object()) {
    for (const Member& m : v.members()) {
      if (m.key != "values") continue;
      if (list) return json::duplicate_field("values");
      list = &m.value;
    }
    if (!list) return json::missing_field("values");
  } else if (v.is_array()) {
    if (v.count == 0) return json::invalid_length(0, "struct AnimatedValue with 1 element");
    if (v.count > 1) return json::invalid_length(v.count, json::elements_in_sequence(1));
    list = &v.elements()[0];
  } else {
    return json::invalid_type(v, "struct AnimatedValue");
  }
  if (!list->is_array()) return json::invalid_type(*list, "a sequence");
  std::vector<RawKeyFrame<T>> raw;
  raw.reserve(list->count);
  for (const Value& e : list->elements()) {
    QM_TRY(RawKeyFrame<T> k, read_raw_keyframe<T>(e));
    raw.push_back(std::move(k));
  }
  return build_keyframes<T>(std::move(raw));
}

template Result<AnimatedValue<double>> deserialize_animated_value<double>(const Value&);
template Result<AnimatedValue<Color>> deserialize_animated_value<Color>(const Value&);
template Result<AnimatedValue<bool>> deserialize_animated_value<bool>(const Value&);
template Result<AnimatedValue<SharedStr>> deserialize_animated_value<SharedStr>(const Value&);

}  // namespace engine
