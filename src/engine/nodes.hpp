#pragma once
// The nodes of a scene. A scene is a flat list of nodes; the tree is formed by
// the `children` lists of node ids. Every attribute is an `AttrExpr`.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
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

// Variant order is the order of the JSON tags (index 0 to 12): group, rect,
// ellipse, path, text, t_group, t_span, move, line, cubic, close, image, layer.
struct NodeKind
    : std::variant<kind::Group, kind::Rect, kind::Ellipse, kind::Path, kind::Text, kind::TextGroup,
                   kind::TextSpan, kind::Move, kind::Line, kind::Cubic, kind::Close, kind::Image,
                   kind::Layer> {
  using variant::variant;

  static constexpr std::string_view kTags[] = {"group", "rect",  "ellipse", "path", "text",
                                               "t_group", "t_span", "move", "line", "cubic",
                                               "close", "image", "layer"};

  static common::Result<std::size_t> variant_from_str(std::string_view tag);
  // The JSON tag of this kind.
  [[nodiscard]] std::string_view tag() const { return kTags[index()]; }
  // The children list of the kinds that carry one (group, path, text,
  // t_group, image, layer); empty for the others.
  [[nodiscard]] std::span<const NodeId> children() const;
};

struct Node {
  NodeId id = 0;
  FrameId start = 0;               // first frame of the scene at which it is shown
  std::optional<FrameId> end;      // first frame at which it is no longer shown
  NodeKind kind;
  std::optional<NodeId> parent;    // the node whose children list names it
};

// The nodes of a scene by id. Filled once while the scene is built and never
// changed after. Each node has its own allocation, so nodes (and the
// expressions inside them) keep their addresses from the moment they are
// read. Iteration order is unspecified.
class NodeMap {
  using Storage = std::vector<std::unique_ptr<Node>>;

 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  class Iterator {
   public:
    using value_type = Node;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    explicit Iterator(Storage::const_iterator it) : it_(it) {}
    const Node& operator*() const { return **it_; }
    const Node* operator->() const { return it_->get(); }
    Iterator& operator++() {
      ++it_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator t = *this;
      ++it_;
      return t;
    }
    friend bool operator==(const Iterator&, const Iterator&) = default;

   private:
    Storage::const_iterator it_;
  };

  [[nodiscard]] const Node* find(NodeId id) const;
  [[nodiscard]] bool contains(NodeId id) const { return find(id) != nullptr; }
  [[nodiscard]] std::size_t size() const { return nodes_.size(); }
  [[nodiscard]] bool empty() const { return nodes_.empty(); }
  [[nodiscard]] Iterator begin() const { return Iterator(nodes_.cbegin()); }
  [[nodiscard]] Iterator end() const { return Iterator(nodes_.cend()); }
  // Position in iteration order (npos when absent), and the node there.
  [[nodiscard]] std::size_t find_index(NodeId id) const;
  [[nodiscard]] const Node& at_index(std::size_t i) const { return *nodes_[i]; }

  // Building: `add` gives a new node to fill in; `index_last` then files it
  // under its id, replacing an earlier node with the same id.
  Node& add();
  void index_last();
  Node* find_mut(NodeId id);

 private:
  std::size_t slot_of(NodeId id) const;
  void grow();

  Storage nodes_;
  // Open addressing over node ids: index + 1 into nodes_, 0 for an empty slot.
  std::vector<std::uint32_t> slots_;
};

}  // namespace engine
