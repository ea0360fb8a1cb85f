// Layout extents, group box offsets, default positions and span offsets.

#include "engine/layout.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/fmt_debug.hpp"
#include "engine/natural_size.hpp"
#include "engine/text_metrics.hpp"

namespace engine {

using common::Error;
using common::Result;

namespace {

// The extent along `axis` that a node takes up in a row or column. For a
// group that is the box around its rectangle after scaling and rotation,
// about whatever pivot: the pivot moves the box, it does not size it.
Result<double> layout_extent(const EvalContext& ctx, const Node& node, Axis axis) {
  QM_TRY(double along, own_extent(ctx, node, axis));
  const auto* g = node.kind.get_if<kind::Group>();
  if (!g) return along;
  QM_TRY(double sx, ctx.eval_number(g->scale_x));
  QM_TRY(double sy, ctx.eval_number(g->scale_y));
  QM_TRY(double r, ctx.eval_number(g->rotation));
  QM_TRY(double across, ctx.eval_number(axis == Axis::X ? g->size.height : g->size.width));
  const double theta = r * kDegToRad;
  const double c = std::abs(std::cos(theta)), s = std::abs(std::sin(theta));
  if (axis == Axis::X) return (sx * c) * along + (sy * s) * across;
  return (sx * s) * across + (sy * c) * along;
}

Error parent_not_a_group(const Node& node, const Node& parent) {
  return Error("node " + node_id_debug(node.id) + " cannot take a default position: its parent " +
               node_id_debug(parent.id) + " is a " + std::string(parent.kind.tag()) + ", not a group");
}

// The running sum along a lane after child `i`, from `sum` where it begins.
template <class Lane>
Result<double> lane_step(const EvalContext& ctx, const kind::Group& parent, const Lane& lane, Axis axis,
                         double gap, std::size_t i, double sum) {
  QM_TRY(const Node* sibling, ctx.node(parent.children[i]));
  if (!lane.reserve && !ctx.visible(*sibling)) return sum;
  QM_TRY(double extent, layout_extent(ctx, *sibling, axis));
  return sum + (extent + gap);
}

// The running sum along a lane from child `from` (where it stands at `sum`)
// to just before child `to`, each child's extent and the gap added in list
// order.
template <class Lane>
Result<double> lane_sum(const EvalContext& ctx, const kind::Group& parent, const Lane& lane, Axis axis,
                        double gap, std::size_t from, double sum, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    QM_TRY(sum, lane_step(ctx, parent, lane, axis, gap, i, sum));
  }
  return sum;
}

// Where a child begins along its lane, measuring every child before it.
template <class Lane>
Result<double> measured_main_axis_position(const EvalContext& ctx, const Node& node,
                                           const kind::Group& parent, const Lane& lane, Axis axis,
                                           double offset) {
  QM_TRY(double gap, ctx.eval_number(lane.gap));
  double sum = 0.0;
  for (NodeId id : parent.children) {
    if (id == node.id) return sum - offset;
    QM_TRY(const Node* sibling, ctx.node(id));
    if (!lane.reserve && !ctx.visible(*sibling)) continue;
    QM_TRY(double extent, layout_extent(ctx, *sibling, axis));
    sum = sum + (extent + gap);
  }
  return 0.0;  // not among its parent's children
}

// The lane's kept sums, begun with its gap; none when the gap cannot be kept
// (its value is then in `gap`).
template <class Lane>
Result<KeptLane*> kept_lane(const EvalContext& ctx, const kind::Group& parent, const Lane& lane,
                            double& gap) {
  LayoutMemo& memo = ctx.memo();
  if (auto found = memo.lanes.find(&parent); found != memo.lanes.end()) return &found->second;
  EvalContext::Keepable how;
  Result<double> g = ctx.keepable([&] { return ctx.eval_number(lane.gap); }, how);
  if (!g.ok()) return std::move(g).error();
  gap = *g;
  if (!how.clean) return static_cast<KeptLane*>(nullptr);
  KeptLane fresh;
  fresh.gap = gap;
  fresh.sums.push_back({0.0, how.made});
  for (std::size_t i = parent.children.size(); i-- > 0;) fresh.first_index[parent.children[i]] = i;
  // A node-based map: the lane stays put while other lanes are added.
  return &memo.lanes.emplace(&parent, std::move(fresh)).first->second;
}

// Grows the lane's kept sums as far as child `index`, one child at a time, so
// that a child whose extent asks for the place of one before it finds that
// kept. A child whose measuring cannot be kept ends the growth; the rest is
// measured for this question alone.
template <class Lane>
Result<double> grow_lane(const EvalContext& ctx, const kind::Group& parent, const Lane& lane, Axis axis,
                         KeptLane& kept, std::size_t index) {
  std::size_t i = kept.sums.size() - 1;
  double sum = kept.sums.back().value;
  kept.extending = true;
  for (; i < index; ++i) {
    EvalContext::Keepable how;
    Result<double> next =
        ctx.keepable([&] { return lane_step(ctx, parent, lane, axis, kept.gap, i, sum); }, how);
    if (!next.ok()) {
      kept.extending = false;
      return std::move(next).error();
    }
    sum = *next;
    if (!how.clean) {
      ++i;
      break;
    }
    const KeptMade before = kept.sums.back().made;
    kept.sums.push_back(
        {sum, {std::max(before.logged, how.made.logged), std::max(before.depth, how.made.depth)}});
  }
  kept.extending = false;
  return lane_sum(ctx, parent, lane, axis, kept.gap, i, sum, index);
}

// Where a child begins along its lane, from the lane's kept sums
// (layout_memo.hpp) as far as they may answer, grown as far as the child
// asked about; where none may answer, measured as above.
template <class Lane>
Result<double> main_axis_position(const EvalContext& ctx, const Node& node, const kind::Group& parent,
                                  const Lane& lane, Axis axis, double offset) {
  double gap = 0.0;
  QM_TRY(KeptLane * kept, kept_lane(ctx, parent, lane, gap));
  if (!kept) {
    auto listed = std::find(parent.children.begin(), parent.children.end(), node.id);
    if (listed == parent.children.end())
      return measured_main_axis_position(ctx, node, parent, lane, axis, offset);
    const auto before = static_cast<std::size_t>(listed - parent.children.begin());
    QM_TRY(double sum, lane_sum(ctx, parent, lane, axis, gap, 0, 0.0, before));
    return sum - offset;
  }
  auto at = kept->first_index.find(node.id);
  if (at == kept->first_index.end())
    return measured_main_axis_position(ctx, node, parent, lane, axis, offset);
  const std::size_t index = at->second;

  // The sums that may answer now are a prefix: the longest one, up to the
  // child's own.
  const EvalContext::KeptLimit limit = ctx.kept_limit();
  const auto end = kept->sums.begin() + static_cast<std::ptrdiff_t>(std::min(index + 1, kept->sums.size()));
  const auto usable = static_cast<std::size_t>(
      std::partition_point(kept->sums.begin(), end,
                           [&](const KeptExtent& e) { return limit.admits(e.made); }) -
      kept->sums.begin());
  if (usable == 0) return measured_main_axis_position(ctx, node, parent, lane, axis, offset);
  if (index < usable) return kept->sums[index].value - offset;
  if (usable == kept->sums.size() && !kept->extending) {
    QM_TRY(double sum, grow_lane(ctx, parent, lane, axis, *kept, index));
    return sum - offset;
  }
  QM_TRY(double sum,
         lane_sum(ctx, parent, lane, axis, kept->gap, usable - 1, kept->sums[usable - 1].value, index));
  return sum - offset;
}

Result<double> room_of(const EvalContext& ctx, const kind::Group* parent, Axis axis) {
  if (!parent) return axis == Axis::X ? ctx.scene_width() : ctx.scene_height();
  return ctx.eval_number(axis == Axis::X ? parent->size.width : parent->size.height);
}

// In a row (main axis X) or a column (main axis Y): along the main axis
// after the counted siblings, across it placed by `align` in the parent.
template <class Lane>
Result<double> lane_position(const EvalContext& ctx, const Node& node, const kind::Group& parent,
                             const Lane& lane, Axis main, Axis axis, double offset) {
  if (axis == main) return main_axis_position(ctx, node, parent, lane, axis, offset);
  QM_TRY(double room, room_of(ctx, &parent, axis));
  QM_TRY(double extent, layout_extent(ctx, node, axis));
  QM_TRY(double align, ctx.eval_number(lane.align));
  return (room - extent) * align - offset;
}

Result<double> default_position(const EvalContext& ctx, const Node& node, Axis axis) {
  const NodeKind& k = node.kind;
  if (k.is<kind::TextGroup>() || k.is<kind::TextSpan>()) {
    QM_TRY(auto at, ctx.span_offset(node));
    return static_cast<double>(axis == Axis::X ? at.first : at.second);
  }
  const bool laid_out = k.is<kind::Group>() || k.is<kind::Rect>() || k.is<kind::Ellipse>() ||
                        k.is<kind::Text>() || k.is<kind::Image>();
  if (!laid_out) return 0.0;  // paths, path commands and layers
  QM_TRY(auto box, ctx.group_box_offset(node));
  const double offset = axis == Axis::X ? box.first : box.second;

  const kind::Group* parent = nullptr;
  if (node.parent) {
    QM_TRY(const Node* p, ctx.node(*node.parent));
    parent = p->kind.get_if<kind::Group>();
    if (!parent) return parent_not_a_group(node, *p);
    const Layout& layout = parent->layout;
    if (const auto* row = std::get_if<layout::Row>(&layout)) {
      return lane_position(ctx, node, *parent, *row, Axis::X, axis, offset);
    }
    if (const auto* column = std::get_if<layout::Column>(&layout)) {
      return lane_position(ctx, node, *parent, *column, Axis::Y, axis, offset);
    }
  }
  // Centred in the parent, or in the scene for a root.
  QM_TRY(double room, room_of(ctx, parent, axis));
  QM_TRY(double extent, layout_extent(ctx, node, axis));
  return (room - extent) * 0.5 - offset;
}

}  // namespace

Result<double> EvalContext::layout_width(const Node& node) const {
  return layout_extent(*this, node, Axis::X);
}

Result<double> EvalContext::layout_height(const Node& node) const {
  return layout_extent(*this, node, Axis::Y);
}

Result<std::pair<double, double>> EvalContext::group_box_offset(const Node& node) const {
  const auto* g = node.kind.get_if<kind::Group>();
  if (!g) return std::pair{0.0, 0.0};
  QM_TRY(double w, eval_number(g->size.width));
  QM_TRY(double h, eval_number(g->size.height));
  QM_TRY(double sx, eval_number(g->scale_x));
  QM_TRY(double sy, eval_number(g->scale_y));
  QM_TRY(double r, eval_number(g->rotation));
  QM_TRY(double px, eval_number(g->pivot_x));
  QM_TRY(double py, eval_number(g->pivot_y));
  const double theta = r * kDegToRad;
  const double c = std::cos(theta), s = std::sin(theta);
  // Where the group's local axes point after scaling and rotation.
  const double jx = sx * c, jy = sx * s;
  const double hx = -s * sy, hy = c * sy;
  // The pivot splits each side into the part before it and the part after.
  const double a = w * px, b = h * py;
  const double a_rest = w - a, b_rest = h - b;
  // Per component, the corner that reaches furthest towards the top left.
  auto lowest = [](double before, double rest, double axis_k) {
    return axis_k >= 0 ? before * -axis_k : rest * axis_k;
  };
  const double ux = lowest(a, a_rest, jx), uy = lowest(a, a_rest, jy);
  const double vx = lowest(b, b_rest, hx), vy = lowest(b, b_rest, hy);
  return std::pair{vx + (ux + a), vy + (uy + b)};
}

Result<double> EvalContext::default_x(const Node& node) const {
  return default_position(*this, node, Axis::X);
}

Result<double> EvalContext::default_y(const Node& node) const {
  return default_position(*this, node, Axis::Y);
}

Result<std::pair<float, float>> EvalContext::span_offset(const Node& node) const {
  const kind::Text* text = nullptr;
  // Parent links of nodes that no root reaches may run in a circle: no real
  // line of ancestors is longer than the scene has nodes.
  std::size_t steps = nodes.size();
  for (const Node* at = &node; !text;) {
    if (!at->parent || steps-- == 0) return Error("node " + node_id_debug(node.id) + " has no Text ancestor");
    QM_TRY(at, this->node(*at->parent));
    text = at->kind.get_if<kind::Text>();
  }
  // Every attribute is evaluated before the text is laid out.
  QM_TRY(auto blocks, collect_text_children(text->children, *this));
  return span_position(render, blocks, node.id);
}

}  // namespace engine
