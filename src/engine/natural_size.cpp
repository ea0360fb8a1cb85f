// Natural sizes: what a node measures from its content, without its
// position, rotation or scale.

#include "engine/natural_size.hpp"

#include <optional>
#include <type_traits>

#include "engine/image_metrics.hpp"
#include "engine/text_metrics.hpp"

namespace engine {

using common::Result;
namespace rc = renderer_core;

namespace {

const AttrExpr<double>& member(const Size& s, Axis axis) {
  return axis == Axis::X ? s.width : s.height;
}

template <class Lane>
Result<double> group_main_extent(const EvalContext& ctx, const kind::Group& g, const Lane& lane, Axis axis) {
  double sum = 0.0;
  std::uint64_t count = 0;
  for (NodeId id : g.children) {
    QM_TRY(const Node* child, ctx.node(id));
    if (!lane.reserve && !ctx.visible(*child)) continue;
    QM_TRY(double extent, own_extent(ctx, *child, axis));
    sum += extent;
    ++count;
  }
  if (count > 0) {
    QM_TRY(double gap, ctx.eval_number(lane.gap));
    sum += static_cast<double>(count - 1) * gap;
  }
  return sum;
}

Result<double> measured_group_extent(const EvalContext& ctx, const kind::Group& g, Axis axis) {
  // A row stacks along X, a column along Y.
  if (const auto* row = std::get_if<layout::Row>(&g.layout); row && axis == Axis::X) {
    return group_main_extent(ctx, g, *row, axis);
  }
  if (const auto* column = std::get_if<layout::Column>(&g.layout); column && axis == Axis::Y) {
    return group_main_extent(ctx, g, *column, axis);
  }
  // Across the lane, or centred: the largest child, hidden ones included.
  double largest = 0.0;
  for (NodeId id : g.children) {
    QM_TRY(const Node* child, ctx.node(id));
    QM_TRY(double extent, own_extent(ctx, *child, axis));
    if (extent > largest) largest = extent;  // NaN never wins
  }
  return largest;
}

// A group's natural extent: measured once per frame where measuring again
// could not differ (layout_memo.hpp), so that children whose sizes ask for
// their neighbours' natural sizes measure each group once.
Result<double> group_extent(const EvalContext& ctx, const Node& node, const kind::Group& g, Axis axis) {
  LayoutMemo& memo = ctx.memo();
  const std::uint64_t key = std::uint64_t{node.id} << 1 | (axis == Axis::Y ? 1u : 0u);
  if (auto it = memo.group_extents.find(key);
      it != memo.group_extents.end() && ctx.kept_usable(it->second.made)) {
    return it->second.value;
  }
  EvalContext::Keepable how;
  Result<double> extent = ctx.keepable([&] { return measured_group_extent(ctx, g, axis); }, how);
  if (how.clean) memo.group_extents.insert_or_assign(key, KeptExtent{*extent, how.made});
  return extent;
}

// An image keeps its file's aspect: the extent follows the other side's
// attribute, unless that attribute asks for this very extent of this very
// node, in which case the file's own size is the answer.
bool asks_own_natural(const Expr<double>& e, NodeId self, Axis asked_of_other) {
  const auto* c = std::get_if<expr::Call>(&e);
  if (!c) return false;
  if (asked_of_other == Axis::Y) {
    const auto* h = std::get_if<call::DefaultHeight>(c->call.get());
    return h && h->node == self;
  }
  const auto* w = std::get_if<call::DefaultWidth>(c->call.get());
  return w && w->node == self;
}

// The size of an image node's file; none when it cannot be read.
Result<std::optional<std::pair<float, float>>> file_size(const EvalContext& ctx, const kind::Image& img) {
  const SharedStr path = ctx.eval_string(img.path);
  return ctx.picture(image_natural_size(ctx.render, path.view()),
                     [] { return std::optional<std::pair<float, float>>(); });
}

Result<double> image_extent(const EvalContext& ctx, const Node& node, const kind::Image& img, Axis axis) {
  QM_TRY(const auto size, file_size(ctx, img));
  if (!size) return 0.0;
  const double nw = size->first, nh = size->second;
  const double own = axis == Axis::X ? nw : nh;
  const double other_natural = axis == Axis::X ? nh : nw;
  const Axis other = axis == Axis::X ? Axis::Y : Axis::X;
  const AttrExpr<double>& other_attr = member(img.size, other);
  if (asks_own_natural(other_attr.expr, node.id, other)) return own;
  QM_TRY(double other_value, ctx.eval_number(other_attr));
  if (other_natural == 0.0) return 0.0;
  return own * other_value / other_natural;
}

// A layer measures its image's file; its own content does not count.
Result<double> layer_extent(const EvalContext& ctx, const Node& node, Axis axis) {
  if (!node.parent) return 0.0;
  QM_TRY(const Node* parent, ctx.node(*node.parent));
  const auto* img = parent->kind.get_if<kind::Image>();
  if (!img) return 0.0;
  QM_TRY(const auto size, file_size(ctx, *img));
  if (!size) return 0.0;
  return static_cast<double>(axis == Axis::X ? size->first : size->second);
}

bool is_text(const Node& node) {
  return node.kind.is<kind::Text>() || node.kind.is<kind::TextGroup>() || node.kind.is<kind::TextSpan>();
}

// The blocks a text, text group or span measures: a text's children, or the
// group or span itself.
Result<std::vector<rc::TextChild>> text_blocks(const EvalContext& ctx, const Node& node) {
  if (const auto* t = node.kind.get_if<kind::Text>()) return collect_text_children(t->children, ctx);
  std::vector<rc::TextChild> blocks;
  QM_TRY(rc::TextChild child, ctx.eval_text_child(node));
  blocks.push_back(std::move(child));
  return blocks;
}

// The laid-out size of a text, text group or span: measured once per frame
// where measuring again could not differ (layout_memo.hpp).
Result<std::pair<float, float>> text_size(const EvalContext& ctx, const Node& node) {
  LayoutMemo& memo = ctx.memo();
  if (auto it = memo.texts.find(node.id); it != memo.texts.end() && ctx.kept_usable(it->second.made)) {
    return std::pair{it->second.width, it->second.height};
  }
  EvalContext::Keepable how;
  Result<std::pair<float, float>> size = ctx.keepable(
      [&]() -> Result<std::pair<float, float>> {
        QM_TRY(auto blocks, text_blocks(ctx, node));
        return measure_text_blocks(ctx.render, blocks);
      },
      how);
  if (how.clean) memo.texts.insert_or_assign(node.id, KeptTextSize{size->first, size->second, how.made});
  return size;
}

Result<double> natural_extent(const EvalContext& ctx, const Node& node, Axis axis) {
  if (const auto* g = node.kind.get_if<kind::Group>()) return group_extent(ctx, node, *g, axis);
  if (is_text(node)) {
    QM_TRY(auto size, text_size(ctx, node));
    return static_cast<double>(axis == Axis::X ? size.first : size.second);
  }
  if (const auto* img = node.kind.get_if<kind::Image>()) return image_extent(ctx, node, *img, axis);
  if (node.kind.is<kind::Layer>()) return layer_extent(ctx, node, axis);
  return 0.0;  // rect, ellipse, path and path commands
}

}  // namespace

const Size* size_attr(const Node& node) {
  return node.kind.visit([](const auto& k) -> const Size* {
    using K = std::decay_t<decltype(k)>;
    if constexpr (std::is_same_v<K, kind::Group> || std::is_same_v<K, kind::Rect> ||
                  std::is_same_v<K, kind::Ellipse> || std::is_same_v<K, kind::Image> ||
                  std::is_same_v<K, kind::Layer>) {
      return &k.size;
    } else {
      return nullptr;
    }
  });
}

Result<double> own_extent(const EvalContext& ctx, const Node& node, Axis axis) {
  if (const Size* s = size_attr(node)) return ctx.eval_number(member(*s, axis));
  return natural_extent(ctx, node, axis);
}

Result<std::pair<double, double>> natural_size(const EvalContext& ctx, const Node& node) {
  if (is_text(node)) {
    QM_TRY(auto size, text_size(ctx, node));
    return std::pair<double, double>{size.first, size.second};
  }
  QM_TRY(double w, natural_extent(ctx, node, Axis::X));
  QM_TRY(double h, natural_extent(ctx, node, Axis::Y));
  return std::pair{w, h};
}

Result<double> EvalContext::default_width(const Node& node) const {
  return natural_extent(*this, node, Axis::X);
}

Result<double> EvalContext::default_height(const Node& node) const {
  return natural_extent(*this, node, Axis::Y);
}

}  // namespace engine
