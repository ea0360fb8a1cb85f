// Node kinds: their tags, children lists, the node map, and reading a kind
// with its attribute records from a node's keys.

#include "engine/nodes.hpp"

#include <string>
#include <tuple>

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
  // Linear scan in tag order: the index of the first tag that matches under json::same_key is the
  // variant index. An unknown tag gives an error that lists every tag.
  for (std::size_t i = 0; i < std::size(kTags); ++i) {
    if (common::json::same_key(kTags[i], tag)) return i;
  }
  return common::json::unknown_variant(tag, std::span<const std::string_view>(kTags));
}

// Kinds with a `children` member return a view of it, and every other kind returns an empty span.
// The view is into the kind's own vector, so it is valid only while that vector is unchanged.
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
  // Three xor-shift rounds with two multiplies, all in 32 bits. The result stays below 2^32, and
  // slot_of masks it down to the table size.
  std::uint32_t x = id;
  x ^= x >> 16;
  x *= 0x45d9f3bu;
  x ^= x >> 16;
  x *= 0x45d9f3bu;
  x ^= x >> 16;
  return x;
}
}  // namespace

// Linear probing: returns the slot that holds `id` or, if there is none, the first empty slot on
// its probe path. The table must be non-empty, a power of two in size (for the mask), and never
// full. grow and index_last keep it at least twice the node count.
std::size_t NodeMap::slot_of(NodeId id) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash_id(id) & mask;
  while (slots_[i].index != 0 && slots_[i].id != id) i = (i + 1) & mask;
  return i;
}

// Slot.index is the node's position in `nodes_` plus 1, with 0 for an empty slot. An empty table
// answers npos without probing.
std::size_t NodeMap::find_index(NodeId id) const {
  if (slots_.empty()) return npos;
  const Slot& s = slots_[slot_of(id)];
  return s.index ? s.index - 1 : npos;
}

const Node* NodeMap::find(NodeId id) const {
  std::size_t i = find_index(id);
  return i == npos ? nullptr : &nodes_[i];
}

// The pointer is into `nodes_`, so a later add that reallocates the vector leaves it dangling.
Node* NodeMap::find_mut(NodeId id) {
  std::size_t i = find_index(id);
  return i == npos ? nullptr : &nodes_[i];
}

// The first call makes 16 slots, and each later call doubles them. Every slot is refilled from
// `nodes_`, because each id's probe position depends on the mask.
void NodeMap::grow() {
  std::size_t cap = slots_.empty() ? 16 : slots_.size() * 2;
  slots_.assign(cap, Slot{});
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const NodeId id = nodes_[i].id;
    slots_[slot_of(id)] = Slot{id, static_cast<std::uint32_t>(i + 1)};
  }
}

// The new node is not findable until its id is set and index_last is called. Any pointer got from
// find before this call may be invalidated by the append.
Node& NodeMap::add() {
  return nodes_.emplace_back();
}

// A duplicate id overwrites the earlier node's storage, so the node keeps its first position and
// the slot needs no change. Otherwise the table grows once nodes would fill over half of it.
// Example: with 16 slots, an 8th node gives 16 > 16, which is false, so it is slotted directly. A
// 9th node gives 18 > 16, so the table grows to 32. The very first node meets 2 > 0 and builds the
// table.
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

// The four attribute readers differ only in the value type of the expression they fill from the
// JSON value.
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
// A JSON null clears the string. Any other non-string value is an error from json::to_str.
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
// Each field holds its key, whether the key must be present, and the reader that stores the value
// into the record.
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

// Shared field entries for the kinds that have z_level, alpha or children. `children` alone may be
// absent.
template <class K>
constexpr Field<K> kZLevel = {"z_level", true, [](K& k, const Value& v) { return num(k.z_level, v); }};
template <class K>
constexpr Field<K> kAlpha = {"alpha", true, [](K& k, const Value& v) { return num(k.alpha, v); }};
template <class K>
constexpr Field<K> kChildren = {"children", false, [](K& k, const Value& v) { return ids(k.children, v); }};

// Own keys of each kind (read as they are met; absent required ones reported
// in declaration order), then its flattened records in declaration order.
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
constexpr Field<kind::Rect> kRect[] = {kZLevel<kind::Rect>};
constexpr Field<kind::Ellipse> kEllipse[] = {kZLevel<kind::Ellipse>};
constexpr Field<kind::Path> kPath[] = {
    kZLevel<kind::Path>,
    {"crop_start", true, [](kind::Path& k, const Value& v) { return num(k.crop_start, v); }},
    {"crop_end", true, [](kind::Path& k, const Value& v) { return num(k.crop_end, v); }},
    kChildren<kind::Path>,
};
// The two optional string keys are plain strings, not expressions, and may be absent or null.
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
// The layer name is a plain string, read once, unlike the attributes, which are expressions.
constexpr Field<kind::Layer> kLayer[] = {
    kZLevel<kind::Layer>,
    kAlpha<kind::Layer>,
    {"layer_name", true, [](kind::Layer& k, const Value& v) { return plain_string(k.layer_name, v); }},
    kChildren<kind::Layer>,
};

// One record among a kind's keys: its fields and where it is in the kind.
template <class R, std::size_t N>
struct Part {
  // Field count of the record, used by add_parts to build an index sequence over the fields.
  static constexpr std::size_t kSize = N;
  const Field<R> (&fields)[N];
  // Refers into the kind object, so a Part is usable only while that kind is alive.
  R& record;

  Status take(Pending& p) const { return records::take_fields(fields, record, p); }
  Status read(std::size_t field, const Value& v) const { return fields[field].read(record, v); }
};
template <class R, std::size_t N>
Part<R, N> part(const Field<R> (&fields)[N], R& record) {
  return {fields, record};
}

// The records of each kind in the order they take their keys: its own
// first, then position and size for the kinds placed in a box, then the
// text style's keys before the style's.
auto parts(kind::Group& k) {
  // Order decides which record gets a key that several records name. For example, a rect has no
  // own "alpha", so its "alpha" goes to its style. A group's "alpha" is its own field.
  return std::tuple(part(kGroup, k), part(kPosition, k.position), part(kSize, k.size));
}
auto parts(kind::Rect& k) {
  return std::tuple(part(kRect, k), part(kPosition, k.position), part(kSize, k.size), part(kStyle, k.style));
}
auto parts(kind::Ellipse& k) {
  return std::tuple(part(kEllipse, k), part(kPosition, k.position), part(kSize, k.size),
                    part(kStyle, k.style));
}
auto parts(kind::Path& k) {
  return std::tuple(part(kPath, k), part(kStyle, k.style));
}
auto parts(kind::Text& k) {
  return std::tuple(part(kText, k), part(kPosition, k.position), part(kTextStyle, k.text_style),
                    part(kStyle, k.text_style.style));
}
auto parts(kind::TextGroup& k) {
  return std::tuple(part(kTextGroup, k), part(kTextStyle, k.text_style), part(kStyle, k.text_style.style));
}
auto parts(kind::TextSpan& k) {
  return std::tuple(part(kTextSpan, k), part(kTextStyle, k.text_style), part(kStyle, k.text_style.style));
}
auto parts(kind::Move& k) {
  return std::tuple(part(kPosition, k.position));
}
auto parts(kind::Line& k) {
  return std::tuple(part(kPosition, k.position));
}
auto parts(kind::Cubic& k) {
  return std::tuple(part(kCubic, k), part(kPosition, k.position));
}
auto parts(kind::Close&) {
  return std::tuple();  // any keys of a close node are ignored
}
auto parts(kind::Image& k) {
  return std::tuple(part(kImage, k), part(kPosition, k.position), part(kSize, k.size));
}
auto parts(kind::Layer& k) {
  return std::tuple(part(kLayer, k), part(kPosition, k.position), part(kSize, k.size));
}

// The careful reading: each record takes its keys from those left, in turn.
template <class K>
Status read_fields(K& k, Pending& p) {
  // The fold stops at the first record whose take fails and returns that status. Later records
  // then read nothing. With no records, as for a close node, it returns a default Status.
  return std::apply(
      [&](const auto&... part) {
        Status s;
        (void)((s = part.take(p), s.ok()) && ...);
        return s;
      },
      parts(k));
}

// The quick reading: the key table of each kind, every key of its records
// once (the first record that names a key takes it, as in the careful
// reading), each with the reader of its field.
using QuickKeys = QuickKindReader::Keys;

// The key table stores only a plain function pointer, so the parts tuple is rebuilt from the
// type-erased kind each call. `kind` must point to a K.
template <class K, std::size_t P, std::size_t F>
Status read_field(void* kind, const Value& v) {
  const auto all = parts(*static_cast<K*>(kind));
  const auto& part = std::get<P>(all);
  return part.fields[F].read(part.record, v);
}

// Keys::add ignores a name that is already present, so the earliest record naming a key keeps it.
// This matches the order of the careful reading.
template <class K, std::size_t P, class Part, std::size_t... F>
void add_part(QuickKeys& t, const Part& part, std::index_sequence<F...>) {
  (t.add({part.fields[F].key, &read_field<K, P, F>}, part.fields[F].required), ...);
}

template <class K, class Parts, std::size_t... P>
void add_parts(QuickKeys& t, const Parts& p, std::index_sequence<P...>) {
  (add_part<K, P>(t, std::get<P>(p), std::make_index_sequence<std::tuple_element_t<P, Parts>::kSize>{}), ...);
}

template <class K>
const QuickKeys& quick_keys() {
  // Built once per kind type, from a default-made sample. The stored readers never refer to the
  // sample, since read_field rebuilds the parts from whatever kind it is given.
  static const QuickKeys table = [] {
    QuickKeys t;
    K sample;
    auto p = parts(sample);
    add_parts<K>(t, p, std::make_index_sequence<std::tuple_size_v<decltype(p)>>{});
    return t;
  }();
  return table;
}

// Replaces whatever `out` held with a default kind of the given index, then fills its records from
// the pending keys.
Status read_kind(std::size_t index, Pending& p, NodeKind& out) {
  return NodeKind::with_kind_at(index, [&]<class K>() { return read_fields(out.emplace<K>(), p); });
}

}  // namespace

// Splits the node's keys into the one "kind" key and the rest, clearing `rest` first so nothing
// from an earlier node stays in it. The other keys keep their order and are held as pointers into
// `keys`, so `keys` must outlive `rest`. A second "kind" key fails at once. A missing one fails
// only after the scan. Then the chosen kind is read from the rest.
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

// All keys are offered to the size record. Keys it does not name are left in the local pending
// list.
Status read_size(std::span<const Member> keys, Size& out) {
  Pending pending;
  pending.reserve(keys.size());
  for (const Member& m : keys) pending.push_back(&m);
  return records::take_fields(kSize, out, pending);
}

// ---- Quick reading of kinds

void QuickKindReader::Keys::add(const Key& key, bool is_required) {
  // Bit i of `required` marks key i, so a kind's key count must stay below 64. The slot byte
  // stores i + 1, and probing wraps modulo kSlots, which needs a free slot.
  if (find(key.name) != kNone) return;
  const std::size_t i = keys.size();
  keys.push_back(key);
  if (is_required) required |= std::uint64_t{1} << i;
  std::size_t slot = hash(key.name);
  while (slots[slot] != 0) slot = (slot + 1) % kSlots;
  slots[slot] = static_cast<std::uint8_t>(i + 1);
}

// An unknown tag returns false and leaves `out` untouched.
bool QuickKindReader::begin(std::string_view tag, NodeKind& out) {
  for (std::size_t i = 0; i < std::size(NodeKind::kTags); ++i) {
    if (!json::same_key(NodeKind::kTags[i], tag)) continue;
    begin_at(i, out);
    return true;
  }
  return false;
}

// Emplaces kind i in `out`, then points the reader at that kind and its key table. The kind must
// stay alive while the reader uses it.
void QuickKindReader::begin_at(std::size_t i, NodeKind& out) {
  NodeKind::with_kind_at(i, [&]<class K>() {
    kind_ = &out.emplace<K>();
    keys_ = &quick_keys<K>();
  });
  guesses_ = order_.after[i].data();
  index_ = i;
}

}  // namespace engine
