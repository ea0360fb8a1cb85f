#pragma once
// The nodes of a scene. A scene is a flat list of nodes; the tree is formed by
// the `children` lists of node ids. Every attribute is an `AttrExpr`.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "engine/layout_def.hpp"
#include "engine/values.hpp"

namespace engine {

// The attribute records; their keys stand directly among a node's keys.
struct Position {
  AttrExpr<double> x;
  AttrExpr<double> y;
};

struct Size {
  AttrExpr<double> width;
  AttrExpr<double> height;
};

struct Style {
  AttrExpr<Color> fill_color;
  AttrExpr<Color> stroke_color;
  AttrExpr<double> stroke_width;
  AttrExpr<double> alpha;  // opacity
};

struct TextStyle {
  Style style;
  AttrExpr<SharedStr> font;  // font family
  AttrExpr<double> font_size;
  AttrExpr<double> font_weight;
  AttrExpr<bool> italic;
};

namespace kind {

struct Group {
  Position position;
  Size size;
  AttrExpr<double> alpha;
  AttrExpr<double> rotation;  // degrees, about the pivot
  AttrExpr<double> pivot_x;
  AttrExpr<double> pivot_y;
  AttrExpr<double> scale_x;
  AttrExpr<double> scale_y;
  AttrExpr<double> z_level;
  AttrExpr<double> clip_x;
  AttrExpr<double> clip_y;
  AttrExpr<double> clip_w;
  AttrExpr<double> clip_h;
  Layout layout;
  std::vector<NodeId> children;
};

struct Rect {
  Position position;
  Size size;
  AttrExpr<double> z_level;
  Style style;
};

// Inscribed in its box.
struct Ellipse {
  Position position;
  Size size;
  AttrExpr<double> z_level;
  Style style;
};

// Drawn from its move, line, cubic and close children; crop_start and
// crop_end are the fractions of the length between which it is drawn.
struct Path {
  Style style;
  AttrExpr<double> z_level;
  AttrExpr<double> crop_start;
  AttrExpr<double> crop_end;
  std::vector<NodeId> children;
};

// Rich text; children are t_group and t_span nodes in reading order.
struct Text {
  Position position;
  TextStyle text_style;
  AttrExpr<double> z_level;
  std::optional<SharedStr> sh_language;  // code highlighting language
  std::optional<SharedStr> sh_theme;
  std::vector<NodeId> children;
};

struct TextGroup {
  TextStyle text_style;
  std::vector<NodeId> children;
};

struct TextSpan {
  TextStyle text_style;
  AttrExpr<SharedStr> text;
};

struct Move {
  Position position;
};

struct Line {
  Position position;
};

// A cubic Bezier segment to `position`; (c1_x, c1_y) is the first control
// point as an offset from the segment's start, (c2_x, c2_y) the second as an
// offset from its end.
struct Cubic {
  Position position;
  AttrExpr<double> c1_x;
  AttrExpr<double> c1_y;
  AttrExpr<double> c2_x;
  AttrExpr<double> c2_y;
};

struct Close {};

// An image file in the box of position and size; children are layer nodes.
struct Image {
  Position position;
  Size size;
  AttrExpr<double> z_level;
  AttrExpr<double> alpha;
  AttrExpr<SharedStr> path;
  AttrExpr<bool> keep_aspect;
  std::vector<NodeId> children;
};

// One named layer of its image's file.
struct Layer {
  Position position;
  Size size;
  AttrExpr<double> z_level;
  AttrExpr<double> alpha;
  SharedStr layer_name;
  std::vector<NodeId> children;
};

}  // namespace kind

// What a node is, with its attributes: one of the thirteen kinds, in the
// order of their JSON tags (index 0 to 12): group, rect, ellipse, path, text,
// t_group, t_span, move, line, cubic, close, image, layer.
//
// The kind lives in an allocation of its own size, so a path command costs
// what it holds, not what a group holds, and it never moves: the expressions
// inside keep their addresses even while nodes are shuffled during building.
//
//   if (const kind::Rect* r = node.kind.get_if<kind::Rect>()) ...
//   node.kind.visit([](const auto& k) { ... });
class NodeKind {
  template <class K>
  using Box = std::unique_ptr<K>;
  using Storage =
      std::variant<Box<kind::Group>, Box<kind::Rect>, Box<kind::Ellipse>, Box<kind::Path>, Box<kind::Text>,
                   Box<kind::TextGroup>, Box<kind::TextSpan>, Box<kind::Move>, Box<kind::Line>,
                   Box<kind::Cubic>, Box<kind::Close>, Box<kind::Image>, Box<kind::Layer>>;

 public:
  static constexpr std::string_view kTags[] = {"group",   "rect",   "ellipse", "path", "text",
                                               "t_group", "t_span", "move",    "line", "cubic",
                                               "close",   "image",  "layer"};

  NodeKind() : NodeKind(kind::Close{}) {}
  template <class K>
  NodeKind(K k) : v_(std::in_place_type<Box<K>>, std::make_unique<K>(std::move(k))) {}  // NOLINT

  // The kind's position in the list above.
  [[nodiscard]] std::size_t index() const { return v_.index(); }
  // The record type of the kind at `index` in the list above.
  template <std::size_t I>
  using KindAt = typename std::variant_alternative_t<I, Storage>::element_type;
  // Calls `f.template operator()<K>()` with K the record type of the kind at
  // `index` (below std::size(kTags)): a position read from outside becomes
  // a type, so code that builds a kind names it instead of its number.
  template <class F>
  static decltype(auto) with_kind_at(std::size_t index, F&& f) {
    return dispatch(index, f, std::make_index_sequence<std::variant_size_v<Storage>>{});
  }
  template <class K>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<Box<K>>(v_);
  }
  template <class K>
  [[nodiscard]] const K* get_if() const {
    auto* box = std::get_if<Box<K>>(&v_);
    return box ? box->get() : nullptr;
  }
  // Calls `f` with the kind's record (const kind::Group&, ...).
  template <class F>
  decltype(auto) visit(F&& f) const {
    return std::visit([&](const auto& box) -> decltype(auto) { return f(*box); }, v_);
  }
  // Building: a new, default kind K in place of the current one.
  template <class K>
  K& emplace() {
    return *v_.template emplace<Box<K>>(std::make_unique<K>());
  }

  static common::Result<std::size_t> variant_from_str(std::string_view tag);
  // The JSON tag of this kind.
  [[nodiscard]] std::string_view tag() const { return kTags[index()]; }
  // The children list of the kinds that carry one (group, path, text,
  // t_group, image, layer); empty for the others.
  [[nodiscard]] std::span<const NodeId> children() const;

 private:
  template <class F, std::size_t... I>
  static decltype(auto) dispatch(std::size_t index, F& f, std::index_sequence<I...>) {
    using R = decltype(f.template operator()<KindAt<0>>());
    using Entry = R (*)(F&);
    static constexpr Entry kTable[] = {[](F& g) -> R { return g.template operator()<KindAt<I>>(); }...};
    return kTable[index](f);
  }

  Storage v_;
};

// "node NodeId(7) not found": the message of every look-up of a missing node.
common::Error node_not_found(NodeId id);

struct Node {
  NodeId id = 0;
  FrameId start = 0;           // first frame of the scene at which it is shown
  std::optional<FrameId> end;  // first frame at which it is no longer shown
  NodeKind kind;
  std::optional<NodeId> parent;  // the node whose children list names it
};

// The nodes of a scene by id. Filled once while the scene is built and never
// changed after. Iteration order is unspecified.
class NodeMap {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  [[nodiscard]] const Node* find(NodeId id) const;
  [[nodiscard]] bool contains(NodeId id) const { return find(id) != nullptr; }
  [[nodiscard]] std::size_t size() const { return nodes_.size(); }
  [[nodiscard]] bool empty() const { return nodes_.empty(); }
  [[nodiscard]] auto begin() const { return nodes_.cbegin(); }
  [[nodiscard]] auto end() const { return nodes_.cend(); }
  // Position in iteration order (npos when absent), and the node there.
  [[nodiscard]] std::size_t find_index(NodeId id) const;
  [[nodiscard]] const Node& at_index(std::size_t i) const { return nodes_[i]; }

  // Building: `add` gives a new node to fill in; `index_last` then files it
  // under its id, replacing an earlier node with the same id. A node may move
  // until the map is complete (its kind and expressions do not).
  Node& add();
  void index_last();
  Node* find_mut(NodeId id);

 private:
  std::size_t slot_of(NodeId id) const;
  void grow();

  struct Slot {
    NodeId id = 0;
    std::uint32_t index = 0;  // + 1 into nodes_; 0 for an empty slot
  };
  std::vector<Node> nodes_;
  // Open addressing over node ids; the id beside the index saves a visit to
  // the node on every probe.
  std::vector<Slot> slots_;
};

}  // namespace engine
