#pragma once
// Readers of the model's values from parsed JSON values (`common::json::Value`
// trees). Their errors carry no position: the stream reader of the animation
// document gives them the place where it stood (see common/json_reader.hpp).
//
// An expression tries its forms in turn (constant, call, keyframed value,
// inherited value); the first that reads wins, and when none does the only
// error is "data did not match any variant of untagged enum Expr".

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "common/json_value.hpp"
#include "common/result.hpp"
#include "engine/layout_def.hpp"
#include "engine/nodes.hpp"
#include "engine/values.hpp"

namespace engine {

using common::json::Member;
using common::json::Value;

inline constexpr std::string_view kNoExprVariant = "data did not match any variant of untagged enum Expr";

common::Result<Expr<double>> deserialize_expr_f64(const Value& v);
common::Result<Expr<Color>> deserialize_expr_color(const Value& v);
common::Result<Expr<bool>> deserialize_expr_bool(const Value& v);
common::Result<Expr<SharedStr>> deserialize_expr_string(const Value& v);

// A colour constant: a JSON string, "" being transparent black, any other text
// CSS colour text ("invalid color '{}'" when it is not).
common::Result<Color> parse_color(const Value& v);

// An integer 0 to 4294967295, nothing else (3.0 included).
common::Result<NodeId> deserialize_node_id(const Value& v);
common::Result<std::vector<NodeId>> deserialize_id_list(const Value& v);

// Keyframed values: {"values": [...]} or [[...]], keyframes as objects
// {"frame", "value", "tr", "op"} or arrays [frame, value, tr, op].
template <class T>
common::Result<AnimatedValue<T>> deserialize_animated_value(const Value& v);
common::Result<Transition> deserialize_transition(const Value& v);

common::Result<FloatCall> deserialize_float_call(const Value& v);
common::Result<std::size_t> float_call_variant_from_str(std::string_view tag);
inline constexpr std::string_view kFloatCallTags[] = {
    "node_transform_x", "node_transform_y", "+",         "-",         "*",           "/",      "norm",
    "default_width",    "default_height",   "default_x", "default_y", "path_length", "path_x", "path_y"};

common::Result<Layout> deserialize_layout(const Value& v);

// The same readers building their result in place, where it is to stay
// (expressions must not move once the animation is built, and moving them on
// the way costs time). An expression is only assigned when it reads; a record
// is left half read after a failure.
common::Status read_expr(const Value& v, Expr<double>& out);
common::Status read_expr(const Value& v, Expr<Color>& out);
common::Status read_expr(const Value& v, Expr<bool>& out);
common::Status read_expr(const Value& v, Expr<SharedStr>& out);
template <class T>
common::Status read_animated_value(const Value& v, AnimatedValue<T>& out);
common::Status read_float_call(const Value& v, FloatCall& out);
common::Status read_layout(const Value& v, Layout& out);
// A node's keys other than "id", "start" and "end", in document order;
// `scratch` is working space the caller may reuse from node to node.
common::Status read_node_kind(std::span<const Member> keys, NodeKind& out,
                              std::vector<const Member*>& scratch);
// The "width" and "height" keys among an object's other keys.
common::Status read_size(std::span<const Member> keys, Size& out);

// A node's kind read key by key while the node is read quickly (see the
// quick reads of common/json_reader.hpp): the kind's tag first, then every
// other key with its value, read into its field at once. `take` answers
// false for a key given twice or a value that does not read, `complete`
// whether every required key came; after a false the node is read again
// through read_node_kind, which names the fault.
//
// Nodes of a kind mostly list their keys in one order and with the same
// white space, so the text between one value of a kind and the next (the
// comma, the key, the colon) is kept from the nodes before as a guess:
// when the text ahead is that very text, it holds that key.
class QuickKindReader {
 public:
  struct Order;
  explicit QuickKindReader(Order& order) : order_(order) {}

  // False for a tag that names no kind.
  bool begin(std::string_view tag, NodeKind& out);
  // The kind of index `i` of NodeKind::kTags.
  void begin_at(std::size_t i, NodeKind& out);
  [[nodiscard]] bool begun() const { return keys_ != nullptr; }
  // The index of the kind begun in NodeKind::kTags.
  [[nodiscard]] std::size_t index() const { return index_; }
  // A key other than "id", "start", "end" and "kind", with the text from
  // the end of the value before it to the start of its own (`gap`); keys of
  // no field are passed over.
  bool take(std::string_view key, std::string_view gap, const Value& v) {
    const std::size_t i = keys_->find(key);
    if (i == Keys::kNone) return true;
    Guess& g = guesses_[last_];
    g.next = static_cast<std::uint8_t>(i + 1);
    g.keep(gap);
    return take_at(i, v);
  }
  // The text that came after the last value in the last node of this kind
  // when it led to one of the kind's keys (empty when there is no guess),
  // and `take` for that key once that text is passed.
  [[nodiscard]] std::string_view expected_gap() const { return guesses_[last_].text(); }
  bool take_expected(const Value& v) { return take_at(guesses_[last_].next - 1u, v); }
  [[nodiscard]] bool complete() const { return keys_ && (seen_ & keys_->required) == keys_->required; }

  // The keys of one kind's records.
  struct Keys {
    static constexpr std::size_t kSlots = 64;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    struct Key {
      std::string_view name;
      common::Status (*read)(void* kind, const Value& v) = nullptr;  // into the key's field
    };
    std::vector<Key> keys;
    std::uint64_t required = 0;                // bit i: keys[i] must be given
    std::array<std::uint8_t, kSlots> slots{};  // by hash of the name: index + 1 into keys

    // A key that an earlier record named already is not added again.
    void add(const Key& key, bool is_required);
    [[nodiscard]] std::size_t find(std::string_view name) const {
      if (name.empty()) return kNone;
      for (std::size_t slot = hash(name); slots[slot] != 0; slot = (slot + 1) % kSlots) {
        const std::size_t i = slots[slot] - 1u;
        if (common::json::same_key(keys[i].name, name)) return i;
      }
      return kNone;
    }
    static std::size_t hash(std::string_view name) {
      return (name.size() * 7 + static_cast<unsigned char>(name.front()) +
              3 * static_cast<unsigned char>(name.back())) %
             kSlots;
    }
  };

  // What followed the tag ([0]) and each key of a kind ([i + 1] after
  // keys[i]) in the nodes read so far: the next key (index + 1, 0 for none)
  // and the text before its value.
  struct Guess {
    std::uint8_t next = 0;
    std::uint8_t size = 0;
    char gap[30] = {};

    [[nodiscard]] std::string_view text() const { return {gap, size}; }
    // Keeps `text` when it fits (and no guess when it does not).
    void keep(std::string_view text) {
      size = text.size() <= sizeof gap ? static_cast<std::uint8_t>(text.size()) : 0;
      if (size) std::memcpy(gap, text.data(), size);
    }
  };
  struct Order {
    std::array<std::array<Guess, Keys::kSlots + 1>, std::size(NodeKind::kTags)> after{};
    // The text of the last node from its opening brace to its id, and from
    // its id through its tag ("next" is its kind's index + 1).
    Guess head;
    Guess tag;
  };

 private:
  bool take_at(std::size_t i, const Value& v) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (seen_ & bit) return false;
    seen_ |= bit;
    last_ = i + 1;
    return keys_->keys[i].read(kind_, v).ok();
  }

  Order& order_;
  const Keys* keys_ = nullptr;
  void* kind_ = nullptr;
  std::uint64_t seen_ = 0;
  Guess* guesses_ = nullptr;  // this kind's row of order_
  std::size_t index_ = 0;
  std::size_t last_ = 0;
};

}  // namespace engine
