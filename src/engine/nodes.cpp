// Node kinds: their tags, children lists, the node map, and reading a kind
// with its attribute records from a node's keys.

#include "engine/nodes.hpp"

#include <string>

#include "common/json_errors.hpp"
#include "common/json_reader.hpp"
#include "engine/record_reader.hpp"
#include "engine/values_reader.hpp"

namespace engine {

// ---- Tags and children

common::Result<std::size_t> NodeKind::variant_from_str(std::string_view tag) {
  for (std::size_t i = 0; i < std::size(kTags); ++i) {
    if (kTags[i] == tag) return i;
  }
  return common::json::unknown_variant(tag, std::span<const std::string_view>(kTags));
}

std::span<const NodeId> NodeKind::children() const {
  return std::visit(
      [](const auto& k) -> std::span<const NodeId> {
        if constexpr (requires { k.children; }) {
          return k.children;
        } else {
          return {};
        }
      },
      static_cast<const variant&>(*this));
}

// ---- Node map

namespace {
std::size_t hash_id(NodeId id) {
  // Fibonacci hashing spreads consecutive ids over the table.
  return static_cast<std::size_t>((static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ull) >> 32);
}
}  // namespace

std::size_t NodeMap::slot_of(NodeId id) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash_id(id) & mask;
  while (slots_[i] != 0 && nodes_[slots_[i] - 1].id != id) i = (i + 1) & mask;
  return i;
}

const Node* NodeMap::find(NodeId id) const {
  if (slots_.empty()) return nullptr;
  std::uint32_t s = slots_[slot_of(id)];
  return s ? &nodes_[s - 1] : nullptr;
}

Node* NodeMap::find_mut(NodeId id) { return const_cast<Node*>(std::as_const(*this).find(id)); }

void NodeMap::grow() {
  std::size_t cap = slots_.empty() ? 16 : slots_.size() * 2;
  slots_.assign(cap, 0);
  for (std::size_t i = 0; i < nodes_.size(); ++i) slots_[slot_of(nodes_[i].id)] = static_cast<std::uint32_t>(i + 1);
}

void NodeMap::reserve(std::size_t n) {
  std::size_t cap = 16;
  while (cap < n * 2) cap *= 2;
  if (cap > slots_.size()) {
    slots_.assign(cap / 2, 0);
    grow();
  }
}

void NodeMap::insert_or_replace(Node node) {
  if ((nodes_.size() + 1) * 2 > slots_.size()) grow();
  std::size_t i = slot_of(node.id);
  if (slots_[i] != 0) {
    nodes_[slots_[i] - 1] = std::move(node);
    return;
  }
  nodes_.push_back(std::move(node));
  slots_[i] = static_cast<std::uint32_t>(nodes_.size());
}

// ---- Reading kinds

namespace {

using common::Result;
using common::Status;
namespace json = common::json;
using records::Field;
using records::Pending;
using records::set;

Status num(AttrExpr<double>& a, const Value& v) { return set(a.expr, deserialize_expr_f64(v)); }
Status color(AttrExpr<Color>& a, const Value& v) { return set(a.expr, deserialize_expr_color(v)); }
Status text(AttrExpr<SharedStr>& a, const Value& v) { return set(a.expr, deserialize_expr_string(v)); }
Status flag(AttrExpr<bool>& a, const Value& v) { return set(a.expr, deserialize_expr_bool(v)); }
Status ids(std::vector<NodeId>& a, const Value& v) { return set(a, deserialize_id_list(v)); }
Status plain_string(SharedStr& s, const Value& v) {
  QM_TRY(std::string_view text, json::to_str(v));
  s = SharedStr(text);
  return {};
}
Status optional_string(std::optional<SharedStr>& s, const Value& v) {
  if (v.is_null()) {
    s.reset();
    return {};
  }
  QM_TRY(std::string_view text, json::to_str(v));
  s = SharedStr(text);
  return {};
}

// The attribute records.
constexpr Field<Position> kPosition[] = {
    {"x", true, [](Position& r, const Value& v) { return num(r.x, v); }},
    {"y", true, [](Position& r, const Value& v) { return num(r.y, v); }},
};
constexpr Field<Size> kSize[] = {
    {"width", true, [](Size& r, const Value& v) { return num(r.width, v); }},
    {"height", true, [](Size& r, const Value& v) { return num(r.height, v); }},
};
constexpr Field<Style> kStyle[] = {
    {"fill_color", true, [](Style& r, const Value& v) { return color(r.fill_color, v); }},
    {"stroke_color", true, [](Style& r, const Value& v) { return color(r.stroke_color, v); }},
    {"stroke_width", true, [](Style& r, const Value& v) { return num(r.stroke_width, v); }},
    {"alpha", true, [](Style& r, const Value& v) { return num(r.alpha, v); }},
};
constexpr Field<TextStyle> kTextStyle[] = {
    {"font", true, [](TextStyle& r, const Value& v) { return text(r.font, v); }},
    {"font_size", true, [](TextStyle& r, const Value& v) { return num(r.font_size, v); }},
    {"font_weight", true, [](TextStyle& r, const Value& v) { return num(r.font_weight, v); }},
    {"italic", true, [](TextStyle& r, const Value& v) { return flag(r.italic, v); }},
};

Status take(Position& r, Pending& p) { return records::take_fields(kPosition, r, p); }
Status take(Size& r, Pending& p) { return records::take_fields(kSize, r, p); }
Status take(Style& r, Pending& p) { return records::take_fields(kStyle, r, p); }
// The text keys first, then the style from the keys left over.
Status take(TextStyle& r, Pending& p) {
  QM_TRY_VOID(records::take_fields(kTextStyle, r, p));
  return take(r.style, p);
}

// Own keys of each kind (read as they are met; absent required ones reported
// in declaration order), then its flattened records in declaration order.
template <class K, std::size_t N>
Status own(const Field<K> (&fields)[N], K& k, Pending& p) {
  return records::take_fields(fields, k, p);
}

constexpr Field<kind::Group> kGroup[] = {
    {"alpha", true, [](kind::Group& k, const Value& v) { return num(k.alpha, v); }},
    {"rotation", true, [](kind::Group& k, const Value& v) { return num(k.rotation, v); }},
    {"pivot_x", true, [](kind::Group& k, const Value& v) { return num(k.pivot_x, v); }},
    {"pivot_y", true, [](kind::Group& k, const Value& v) { return num(k.pivot_y, v); }},
    {"scale_x", true, [](kind::Group& k, const Value& v) { return num(k.scale_x, v); }},
    {"scale_y", true, [](kind::Group& k, const Value& v) { return num(k.scale_y, v); }},
    {"z_level", true, [](kind::Group& k, const Value& v) { return num(k.z_level, v); }},
    {"clip_x", true, [](kind::Group& k, const Value& v) { return num(k.clip_x, v); }},
    {"clip_y", true, [](kind::Group& k, const Value& v) { return num(k.clip_y, v); }},
    {"clip_w", true, [](kind::Group& k, const Value& v) { return num(k.clip_w, v); }},
    {"clip_h", true, [](kind::Group& k, const Value& v) { return num(k.clip_h, v); }},
    {"layout", true, [](kind::Group& k, const Value& v) { return set(k.layout, deserialize_layout(v)); }},
    {"children", false, [](kind::Group& k, const Value& v) { return ids(k.children, v); }},
};

template <class K>
constexpr Field<K> kZLevel = {"z_level", true, [](K& k, const Value& v) { return num(k.z_level, v); }};
template <class K>
constexpr Field<K> kAlpha = {"alpha", true, [](K& k, const Value& v) { return num(k.alpha, v); }};
template <class K>
constexpr Field<K> kChildren = {"children", false, [](K& k, const Value& v) { return ids(k.children, v); }};

constexpr Field<kind::Rect> kRect[] = {kZLevel<kind::Rect>};
constexpr Field<kind::Ellipse> kEllipse[] = {kZLevel<kind::Ellipse>};
constexpr Field<kind::Path> kPath[] = {
    kZLevel<kind::Path>,
    {"crop_start", true, [](kind::Path& k, const Value& v) { return num(k.crop_start, v); }},
    {"crop_end", true, [](kind::Path& k, const Value& v) { return num(k.crop_end, v); }},
    kChildren<kind::Path>,
};
constexpr Field<kind::Text> kText[] = {
    kZLevel<kind::Text>,
    {"sh_language", false, [](kind::Text& k, const Value& v) { return optional_string(k.sh_language, v); }},
    {"sh_theme", false, [](kind::Text& k, const Value& v) { return optional_string(k.sh_theme, v); }},
    kChildren<kind::Text>,
};
constexpr Field<kind::TextGroup> kTextGroup[] = {kChildren<kind::TextGroup>};
constexpr Field<kind::TextSpan> kTextSpan[] = {
    {"text", true, [](kind::TextSpan& k, const Value& v) { return text(k.text, v); }},
};
constexpr Field<kind::Cubic> kCubic[] = {
    {"c1_x", true, [](kind::Cubic& k, const Value& v) { return num(k.c1_x, v); }},
    {"c1_y", true, [](kind::Cubic& k, const Value& v) { return num(k.c1_y, v); }},
    {"c2_x", true, [](kind::Cubic& k, const Value& v) { return num(k.c2_x, v); }},
    {"c2_y", true, [](kind::Cubic& k, const Value& v) { return num(k.c2_y, v); }},
};
constexpr Field<kind::Image> kImage[] = {
    kZLevel<kind::Image>,
    kAlpha<kind::Image>,
    {"path", true, [](kind::Image& k, const Value& v) { return text(k.path, v); }},
    {"keep_aspect", true, [](kind::Image& k, const Value& v) { return flag(k.keep_aspect, v); }},
    kChildren<kind::Image>,
};
constexpr Field<kind::Layer> kLayer[] = {
    kZLevel<kind::Layer>,
    kAlpha<kind::Layer>,
    {"layer_name", true, [](kind::Layer& k, const Value& v) { return plain_string(k.layer_name, v); }},
    kChildren<kind::Layer>,
};

Result<NodeKind> read_kind(std::size_t index, Pending& p) {
  switch (index) {
    case 0: {
      kind::Group k;
      QM_TRY_VOID(own(kGroup, k, p));
      QM_TRY_VOID(take(k.position, p));
      QM_TRY_VOID(take(k.size, p));
      return NodeKind(std::move(k));
    }
    case 1: {
      kind::Rect k;
      QM_TRY_VOID(own(kRect, k, p));
      QM_TRY_VOID(take(k.position, p));
      QM_TRY_VOID(take(k.size, p));
      QM_TRY_VOID(take(k.style, p));
      return NodeKind(std::move(k));
    }
    case 2: {
      kind::Ellipse k;
      QM_TRY_VOID(own(kEllipse, k, p));
      QM_TRY_VOID(take(k.position, p));
      QM_TRY_VOID(take(k.size, p));
      QM_TRY_VOID(take(k.style, p));
      return NodeKind(std::move(k));
    }
    case 3: {
      kind::Path k;
      QM_TRY_VOID(own(kPath, k, p));
      QM_TRY_VOID(take(k.style, p));
      return NodeKind(std::move(k));
    }
    case 4: {
      kind::Text k;
      QM_TRY_VOID(own(kText, k, p));
      QM_TRY_VOID(take(k.position, p));
      QM_TRY_VOID(take(k.text_style, p));
      return NodeKind(std::move(k));
    }
    case 5: {
      kind::TextGroup k;
      QM_TRY_VOID(own(kTextGroup, k, p));
      QM_TRY_VOID(take(k.text_style, p));
      return NodeKind(std::move(k));
    }
    case 6: {
      kind::TextSpan k;
      QM_TRY_VOID(own(kTextSpan, k, p));
      QM_TRY_VOID(take(k.text_style, p));
      return NodeKind(std::move(k));
    }
    case 7: {
      kind::Move k;
      QM_TRY_VOID(take(k.position, p));
      return NodeKind(std::move(k));
    }
    case 8: {
      kind::Line k;
      QM_TRY_VOID(take(k.position, p));
      return NodeKind(std::move(k));
    }
    case 9: {
      kind::Cubic k;
      QM_TRY_VOID(own(kCubic, k, p));
      QM_TRY_VOID(take(k.position, p));
      return NodeKind(std::move(k));
    }
    case 10:
      // Any further keys of a close node are ignored.
      return NodeKind(kind::Close{});
    case 11: {
      kind::Image k;
      QM_TRY_VOID(own(kImage, k, p));
      QM_TRY_VOID(take(k.position, p));
      QM_TRY_VOID(take(k.size, p));
      return NodeKind(std::move(k));
    }
    default: {
      kind::Layer k;
      QM_TRY_VOID(own(kLayer, k, p));
      QM_TRY_VOID(take(k.position, p));
      QM_TRY_VOID(take(k.size, p));
      return NodeKind(std::move(k));
    }
  }
}

Result<std::size_t> read_kind_tag(const Value& v) {
  if (v.is_string()) return NodeKind::variant_from_str(v.str());
  if (v.kind == json::Kind::UInt) {
    if (v.uint < std::size(NodeKind::kTags)) return static_cast<std::size_t>(v.uint);
    return json::invalid_value(json::describe_unsigned(v.uint), "variant index 0 <= i < 13");
  }
  return json::invalid_type(v, "variant identifier");
}

}  // namespace

Result<NodeKind> deserialize_node_kind(std::span<const Member> keys) {
  std::size_t index = 0;
  bool found = false;
  Pending rest;
  rest.reserve(keys.size());
  for (const Member& m : keys) {
    if (m.key == "kind") {
      if (found) return json::duplicate_field("kind");
      found = true;
      QM_TRY(index, read_kind_tag(m.value));
    } else {
      rest.push_back(&m);
    }
  }
  if (!found) return json::missing_field("kind");
  return read_kind(index, rest);
}

Result<Size> deserialize_size(std::span<const Member> keys) {
  Pending p = records::pending_of(keys);
  Size s;
  QM_TRY_VOID(take(s, p));
  return s;
}

}  // namespace engine
