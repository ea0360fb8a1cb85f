// Node bounds: a walk over the node tree that evaluates each node's box and
// composes group placements on the way down. It never fails: whatever cannot
// be evaluated counts as a neutral value.

#include "engine/node_bounds.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>

#include "common/log.hpp"
#include "engine/eval_context.hpp"
#include "engine/natural_size.hpp"

namespace engine {

namespace {

// (u, v) to (a u + c v + e, b u + d v + f).
struct Affine {
  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

constexpr float kDegToRad32 = 0.017453292f;

double or_value(const common::Result<double>& r, double fallback) {
  return r.ok() ? r.value() : fallback;
}

// The box around four corners in the parent system; NaN coordinates never
// widen it.
class BoxFold {
 public:
  void add(const Affine& t, float u, float v) {
    fold(t.a * u + t.c * v + t.e, min_x_, max_x_);
    fold(t.b * u + t.d * v + t.f, min_y_, max_y_);
  }
  [[nodiscard]] NodeBounds bounds() const { return {min_x_, min_y_, max_x_ - min_x_, max_y_ - min_y_}; }

 private:
  static void fold(float value, float& lo, float& hi) {
    if (value < lo) lo = value;
    if (value > hi) hi = value;
  }
  float min_x_ = std::numeric_limits<float>::infinity(), min_y_ = std::numeric_limits<float>::infinity();
  float max_x_ = -std::numeric_limits<float>::infinity(), max_y_ = -std::numeric_limits<float>::infinity();
};

struct Box {
  double x = 0, y = 0, width = 0, height = 0;
};

// x, y, width and height by kind, in that order; the kinds without a
// position of their own sit at the origin of their parent's system, the
// kinds without a size measure their content.
Box box_of(const EvalContext& ctx, const Node& node) {
  Box box;
  auto take = [&](const AttrExpr<double>& a) { return or_value(ctx.eval_number(a), 0.0); };
  auto natural = [&] {
    // Both sides count as 0 when either fails: only text can, and then both do.
    if (auto size = natural_size(ctx, node); size.ok()) std::tie(box.width, box.height) = size.value();
  };
  node.kind.visit([&](const auto& k) {
    using K = std::decay_t<decltype(k)>;
    if constexpr (requires { k.position; }) {
      box.x = take(k.position.x);
      box.y = take(k.position.y);
    }
    if constexpr (requires { k.size; }) {
      box.width = take(k.size.width);
      box.height = take(k.size.height);
    } else if constexpr (!std::is_same_v<K, kind::Close>) {
      natural();
    }
  });
  return box;
}

// The placement of a group's interior in its parent's system, composed
// onto `t`.
[[gnu::noinline]] Affine group_placement(const EvalContext& ctx, const kind::Group& g, const Box& box,
                                         const Affine& t) {
  // A scale that fails counts as 1; one under evaluation already, as 0.
  const double sx = or_value(ctx.eval_number(g.scale_x), 1.0);
  const double sy = or_value(ctx.eval_number(g.scale_y), 1.0);
  const double rotation = or_value(ctx.eval_number(g.rotation), 0.0);
  const double pivot_x = or_value(ctx.eval_number(g.pivot_x), 0.0);
  const double pivot_y = or_value(ctx.eval_number(g.pivot_y), 0.0);

  const auto pw = static_cast<float>(box.width * pivot_x);
  const auto ph = static_cast<float>(box.height * pivot_y);
  const auto scx = static_cast<float>(sx), scy = static_cast<float>(sy);
  const float angle = static_cast<float>(rotation) * kDegToRad32;
  const float s = std::sin(angle), c = std::cos(angle);
  const auto x = static_cast<float>(box.x), y = static_cast<float>(box.y);

  Affine p;
  p.a = c * scx;
  p.b = s * scx;
  p.c = -(s * scy);
  p.d = c * scy;
  p.e = (c * -(pw * scx) - s * -(ph * scy)) + (x + pw);
  p.f = (s * -(pw * scx) + c * -(ph * scy)) + (y + ph);

  Affine out;
  out.a = t.a * p.a + t.c * p.b;
  out.b = t.b * p.a + t.d * p.b;
  out.c = t.a * p.c + t.c * p.d;
  out.d = t.b * p.c + t.d * p.d;
  out.e = t.a * p.e + t.c * p.f + t.e;
  out.f = t.b * p.e + t.d * p.f + t.f;
  return out;
}

// What the walk fills: the map, and whether a branch was cut off for its
// depth or for the frame's node budget.
struct BoundsOut {
  NodeBoundsMap& map;
  bool cut = false;
  bool over_budget = false;
};

void collect_node_bounds(const NodeMap& nodes, NodeId id, const EvalContext& ctx, const Affine& t,
                         BoundsOut& out) {
  const Node* node = nodes.find(id);
  if (!node) return;
  // Deeper than evaluation ever goes: the rest of this branch is left out
  // (and said so once the walk ends).
  EvalContext::Nesting level(ctx, EvalContext::Visit::BoundsNode);
  if (!level.ok()) {
    out.cut = true;
    return;
  }
  // A tree that lists nodes many times over: the rest of the walk is left
  // out, as the evaluation of the frame would fail.
  if (!level.within_budget()) {
    out.over_budget = true;
    return;
  }

  const Box box = box_of(ctx, *node);
  const auto w = static_cast<float>(box.width), h = static_cast<float>(box.height);
  BoxFold fold;
  if (const auto* g = node->kind.get_if<kind::Group>()) {
    const Affine inner = group_placement(ctx, *g, box, t);
    fold.add(inner, 0, 0);
    fold.add(inner, w, 0);
    fold.add(inner, 0, h);
    fold.add(inner, w, h);
    out.map.insert_or_assign(id, fold.bounds());
    for (NodeId child : g->children) collect_node_bounds(nodes, child, ctx, inner, out);
    return;
  }
  const auto x = static_cast<float>(box.x), y = static_cast<float>(box.y);
  const float right = x + w, bottom = y + h;
  fold.add(t, x, y);
  fold.add(t, right, y);
  fold.add(t, x, bottom);
  fold.add(t, right, bottom);
  out.map.insert_or_assign(id, fold.bounds());
  // Children of the other kinds share their parent's system: a layer is not
  // moved by its image's position, a span not by its text's.
  for (NodeId child : node->kind.children()) collect_node_bounds(nodes, child, ctx, t, out);
}

}  // namespace

void NodeBoundsMap::reserve(std::size_t n) {
  entries_.reserve(n);
  std::size_t want = 16;
  while (want < 2 * n) want *= 2;
  if (want > slots_.size()) rehash(want);
}

void NodeBoundsMap::rehash(std::size_t slot_count) {
  slots_.assign(slot_count, 0);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    slots_[slot_of(entries_[i].first)] = static_cast<std::uint32_t>(i + 1);
  }
}

std::size_t NodeBoundsMap::slot_of(NodeId id) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ull) >> 32) & mask;
  while (slots_[i] != 0 && entries_[slots_[i] - 1].first != id) i = (i + 1) & mask;
  return i;
}

void NodeBoundsMap::insert_or_assign(NodeId id, const NodeBounds& bounds) {
  if (2 * (entries_.size() + 1) > slots_.size()) rehash(std::max<std::size_t>(16, 2 * slots_.size()));
  const std::size_t slot = slot_of(id);
  if (slots_[slot] != 0) {
    entries_[slots_[slot] - 1].second = bounds;
    return;
  }
  entries_.emplace_back(id, bounds);
  slots_[slot] = static_cast<std::uint32_t>(entries_.size());
}

const NodeBounds* NodeBoundsMap::find(NodeId id) const {
  if (slots_.empty()) return nullptr;
  const std::size_t slot = slot_of(id);
  return slots_[slot] == 0 ? nullptr : &entries_[slots_[slot] - 1].second;
}

NodeBoundsMap all_node_bounds(renderer_core::RenderContext& render, const Animation& animation,
                              std::uint32_t frame, std::optional<std::size_t> scene_index) {
  const Animation::SceneAt at = animation.scene_at(frame, scene_index);
  const EvalContext ctx(*at.scene, at.frame, render);
  NodeBoundsMap map;
  map.reserve(at.scene->nodes.size());
  BoundsOut out{map};
  for (NodeId id : at.scene->def.children) collect_node_bounds(ctx.nodes, id, ctx, Affine{}, out);
  if (out.cut) {
    QM_WARN("engine::eval", "node bounds: nodes nested more than " +
                                std::to_string(EvalContext::kMaxNesting) + " levels deep are left out");
  }
  if (out.over_budget) {
    QM_WARN("engine::eval", "node bounds: the walk stopped after " +
                                std::to_string(EvalContext::kMaxNodeVisits) +
                                " nodes, the limit for one frame");
  }
  return map;
}

}  // namespace engine
