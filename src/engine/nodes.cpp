// Node kinds: their tags, children lists, the node map, and reading a kind
// with its attribute records from a node's keys.

#include "engine/nodes.hpp"

#include <string>

#include "common/json_errors.hpp"
#include "common/json_reader.hpp"
#include "engine/record_reader.hpp"
#include "engine/values_reader.hpp"

namespace engine {

common::Error node_not_found(NodeId id) {
  return common::Error("node NodeId(" + std::to_string(id) + ") not found");
}

// ---- Tags and children

common::Result<std::size_t> NodeKind::variant_from_str(std::string_view tag) {
  for (std::size_t i = 0; i < std::size(kTags); ++i) {
    if (common::json::same_key(kTags[i], tag)) return i;
  }
  return common::json::unknown_variant(tag, std::span<const std::string_view>(kTags));
}

std::span<const NodeId> NodeKind::children() const {
  return visit([](const auto& k) -> std::span<const NodeId> {
    if constexpr (requires { k.children; }) {
      return k.children;
    } else {
      return {};
    }
  });
}

// ---- Node map

namespace {
// Mixes all bits of the id into the low ones, which pick the slot, so that
// runs of consecutive ids do not cluster.
std::size_t hash_id(NodeId id) {
  std::uint32_t x = id;
  x ^= x >> 16;
  x *= 0x45d9f3bu;
  x ^= x >> 16;
  x *= 0x45d9f3bu;
  x ^= x >> 16;
  return x;
}
}  // namespace

std::size_t NodeMap::slot_of(NodeId id) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash_id(id) & mask;
  while (slots_[i].index != 0 && slots_[i].id != id) i = (i + 1) & mask;
  return i;
}

std::size_t NodeMap::find_index(NodeId id) const {
  if (slots_.empty()) return npos;
  const Slot& s = slots_[slot_of(id)];
  return s.index ? s.index - 1 : npos;
}

const Node* NodeMap::find(NodeId id) const {
  std::size_t i = find_index(id);
  return i == npos ? nullptr : &nodes_[i];
}

Node* NodeMap::find_mut(NodeId id) {
  std::size_t i = find_index(id);
  return i == npos ? nullptr : &nodes_[i];
}

void NodeMap::grow() {
  std::size_t cap = slots_.empty() ? 16 : slots_.size() * 2;
  slots_.assign(cap, Slot{});
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const NodeId id = nodes_[i].id;
    slots_[slot_of(id)] = Slot{id, static_cast<std::uint32_t>(i + 1)};
  }
}

Node& NodeMap::add() {
  return nodes_.emplace_back();
}

void NodeMap::index_last() {
  const NodeId id = nodes_.back().id;
  if (!slots_.empty()) {
    std::size_t i = slot_of(id);
    if (slots_[i].index != 0) {
      // The new node takes the place of the earlier one, which is dropped.
      nodes_[slots_[i].index - 1] = std::move(nodes_.back());
      nodes_.pop_back();
      return;
    }
  }
  if (nodes_.size() * 2 > slots_.size()) {
    grow();  // files every node, the last one included
  } else {
    slots_[slot_of(id)] = Slot{id, static_cast<std::uint32_t>(nodes_.size())};
  }
}

// ---- Reading kinds

namespace {

using common::Result;
using common::Status;
namespace json = common::json;
using records::Field;
using records::Pending;
using records::set;

Status num(AttrExpr<double>& a, const Value& v) {
  return read_expr(v, a.expr);
}
Status color(AttrExpr<Color>& a, const Value& v) {
  return read_expr(v, a.expr);
}
Status text(AttrExpr<SharedStr>& a, const Value& v) {
  return read_expr(v, a.expr);
}
Status flag(AttrExpr<bool>& a, const Value& v) {
  return read_expr(v, a.expr);
}
Status ids(std::vector<NodeId>& a, const Value& v) {
  return set(a, deserialize_id_list(v));
}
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

Status take(Position& r, Pending& p) {
  return records::take_fields(kPosition, r, p);
}
Status take(Size& r, Pending& p) {
  return records::take_fields(kSize, r, p);
}
Status take(Style& r, Pending& p) {
  return records::take_fields(kStyle, r, p);
}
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
    {"layout", true, [](kind::Group& k, const Value& v) { return read_layout(v, k.layout); }},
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

// The kinds placed in a box: own keys, then position and size, then the
// style of those that have one.
template <class K, std::size_t N>
Status boxed(const Field<K> (&fields)[N], K& k, Pending& p) {
  QM_TRY_VOID(own(fields, k, p));
  QM_TRY_VOID(take(k.position, p));
  QM_TRY_VOID(take(k.size, p));
  if constexpr (requires { k.style; }) return take(k.style, p);
  return {};
}

// The keys of each kind, in the order they are read.
Status read_fields(kind::Group& k, Pending& p) {
  return boxed(kGroup, k, p);
}
Status read_fields(kind::Rect& k, Pending& p) {
  return boxed(kRect, k, p);
}
Status read_fields(kind::Ellipse& k, Pending& p) {
  return boxed(kEllipse, k, p);
}
Status read_fields(kind::Path& k, Pending& p) {
  QM_TRY_VOID(own(kPath, k, p));
  return take(k.style, p);
}
Status read_fields(kind::Text& k, Pending& p) {
  QM_TRY_VOID(own(kText, k, p));
  QM_TRY_VOID(take(k.position, p));
  return take(k.text_style, p);
}
Status read_fields(kind::TextGroup& k, Pending& p) {
  QM_TRY_VOID(own(kTextGroup, k, p));
  return take(k.text_style, p);
}
Status read_fields(kind::TextSpan& k, Pending& p) {
  QM_TRY_VOID(own(kTextSpan, k, p));
  return take(k.text_style, p);
}
Status read_fields(kind::Move& k, Pending& p) {
  return take(k.position, p);
}
Status read_fields(kind::Line& k, Pending& p) {
  return take(k.position, p);
}
Status read_fields(kind::Cubic& k, Pending& p) {
  QM_TRY_VOID(own(kCubic, k, p));
  return take(k.position, p);
}
Status read_fields(kind::Close&, Pending&) {
  return {};  // any further keys of a close node are ignored
}
Status read_fields(kind::Image& k, Pending& p) {
  return boxed(kImage, k, p);
}
Status read_fields(kind::Layer& k, Pending& p) {
  return boxed(kLayer, k, p);
}

Status read_kind(std::size_t index, Pending& p, NodeKind& out) {
  return NodeKind::with_kind_at(index, [&]<class K>() { return read_fields(out.emplace<K>(), p); });
}

}  // namespace

Status read_node_kind(std::span<const Member> keys, NodeKind& out, Pending& rest) {
  std::size_t index = 0;
  bool found = false;
  rest.clear();
  for (const Member& m : keys) {
    if (common::json::same_key(m.key, "kind")) {
      if (found) return json::duplicate_field("kind");
      found = true;
      QM_TRY(index,
             records::read_variant_index(m.value, std::size(NodeKind::kTags), NodeKind::variant_from_str));
    } else {
      rest.push_back(&m);
    }
  }
  if (!found) return json::missing_field("kind");
  return read_kind(index, rest, out);
}

Status read_size(std::span<const Member> keys, Size& out) {
  Pending pending;
  pending.reserve(keys.size());
  for (const Member& m : keys) pending.push_back(&m);
  return take(out, pending);
}

}  // namespace engine
