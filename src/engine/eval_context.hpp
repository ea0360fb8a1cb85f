#pragma once
// The state of one frame evaluation, passed to every evaluation routine: the
// scene, its nodes, the expressions under evaluation, the scene-local frame
// and the render context whose caches measure texts and pictures. One context per `build_scene` call, never
// shared between threads; every routine takes it by const reference (the guard and the nesting depth are the
// only parts that change, and only for the duration of one guarded evaluation or one level of nesting).
//
// Every attribute is evaluated through the guarded operations below. An
// attribute whose evaluation is already in progress further up (a value
// that, through calls, layouts or sizes, depends on itself) yields its
// neutral value at that inner level instead of recursing without end:
// 0.0, transparent black, false, the empty string. No attribute is cached:
// every use evaluates it again. Only what layouts measure is kept for the
// frame, and only where evaluating again could not differ (layout_memo.hpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "common/result.hpp"
#include "engine/animdef.hpp"
#include "engine/eval.hpp"
#include "engine/eval_expr.hpp"
#include "engine/expr_guard.hpp"
#include "engine/layout_memo.hpp"
#include "engine/nodes.hpp"
#include "renderer_core/scene/scene.hpp"

namespace renderer_core {
class RenderContext;
}

namespace engine {

using renderer_core::Inheritable;

// Shown at scene-local frame f: started, and not yet ended (the end frame is
// exclusive, so a node whose end equals its start is never shown).
inline bool is_visible(const Node& node, FrameId f) {
  return node.start <= f && (!node.end || f < *node.end);
}

// The value a re-entered attribute yields.
template <class T>
T neutral_value() {
  return T{};  // 0.0, Color{0, 0, 0, 0}, false, the empty string
}

// Where an iteration over the children of a text, text group or path node
// stands: the identifiers still to do, and the error that ended it, if any.
struct ChildCursor {
  std::span<const NodeId> rest;
  std::optional<common::Error> error;
};

class GroupChain;
struct GroupTransform;
struct PathGeometry;

class EvalContext {
 public:
  // Node trees, text groups and node-query calls nested deeper than this
  // are refused with an error: evaluation recurses once per level and must
  // not run out of stack. The threads that evaluate have
  // platform::kEvalStackSize of stack; measured at -O2, a level takes at
  // most about 1.2 KiB (text groups; groups about 0.4 KiB, calls 0.7 KiB,
  // drawing and the scene JSON less), so a scene at the limit needs about
  // 5 MiB of the 64 MiB, and builds with sanitizers have room for ten times
  // that per level. tests/server/nesting_threads_test.cpp nests to the
  // limit on every kind of thread that evaluates.
  static constexpr std::uint32_t kMaxNesting = 4096;
  // The most node visits one frame may make: every node evaluated into the
  // scene, every text group, every question a call asks about a node and
  // every node the bounds walk passes counts once. A group that lists the
  // next group twice doubles the scene at each level, so a small document
  // can ask for an exponential number of nodes (24 such levels: 2^24 nodes,
  // 4 GB); past this budget the frame fails instead of exhausting memory.
  // A real scene stays far below it (the demo's largest frame visits a few
  // hundred nodes); at the budget a frame holds well under 1 GB.
  static constexpr std::uint64_t kMaxNodeVisits = 2'000'000;

  EvalContext(const AnimationScene& scene, FrameId frame, renderer_core::RenderContext& render,
              MissingModule missing = MissingModule::reads_as_no_picture, MissedModule* missed = nullptr)
      : scene(scene), nodes(scene.nodes), frame(frame), render(render), missing(missing), missed(missed) {}
  EvalContext(const EvalContext&) = delete;
  EvalContext& operator=(const EvalContext&) = delete;

  const AnimationScene& scene;
  const NodeMap& nodes;
  mutable ExprGuard evaluating_exprs;
  FrameId frame;
  renderer_core::RenderContext& render;
  // What a picture whose module cannot be had is to this evaluation, and
  // where one read as none is kept (build_scene).
  MissingModule missing;
  MissedModule* missed;

  // A picture's answer from the image cache under `missing`: a module's
  // error fails the evaluation, or reads as `none()` (kept in `missed`).
  template <class T, class None>
  [[nodiscard]] common::Result<T> picture(common::Result<T> answer, None none) const {
    if (answer || missing == MissingModule::fails_frame) return answer;
    if (missed && !*missed) *missed = std::move(answer).error();
    return none();
  }

  // The node, or the `node_not_found` error.
  [[nodiscard]] common::Result<const Node*> node(NodeId id) const {
    if (const Node* n = nodes.find(id)) return n;
    return node_not_found(id);
  }
  [[nodiscard]] bool visible(const Node& n) const { return is_visible(n, frame); }

  // The guard by hand, for routines that evaluate an expression themselves:
  // true when `e` was not in progress (it is now), false when it was.
  template <class T>
  bool try_begin_eval(const Expr<T>& e) const {
    return evaluating_exprs.insert(&e);
  }
  template <class T>
  void end_eval(const Expr<T>& e) const {
    evaluating_exprs.erase(&e);
  }

  // Guarded evaluation of one expression; the unit of the guard is the
  // expression's address. Only that address is recorded: what the
  // expression evaluates inside (inherited inner forms, call operands) is
  // guarded only where it is an attribute of its own.
  template <class T>
  common::Result<T> eval_guarded(const Expr<T>& e) const {
    if (!evaluating_exprs.insert(&e)) return neutral_value<T>();
    common::Result<T> r = eval_expr(e, *this);
    evaluating_exprs.erase(&e);
    return r;
  }
  // The same with the attribute's form: inherited or set on the node itself.
  template <class T>
  common::Result<Inheritable<T>> eval_guarded_attr(const Expr<T>& e) const {
    const bool inherited = is_inherited_form(e);
    common::Result<T> r = eval_guarded(e);
    if (!r.ok()) return std::move(r).error();
    return Inheritable<T>{std::move(r).value(), inherited};
  }

  // ---- Attributes

  common::Result<double> eval_number(const AttrExpr<double>& a) const { return eval_guarded(a.expr); }
  common::Result<Color> eval_color(const AttrExpr<Color>& a) const { return eval_guarded(a.expr); }
  common::Result<bool> eval_bool(const AttrExpr<bool>& a) const { return eval_guarded(a.expr); }
  // Strings cannot fail.
  SharedStr eval_string(const AttrExpr<SharedStr>& a) const {
    auto r = eval_guarded(a.expr);
    return r.ok() ? std::move(r).value() : SharedStr();
  }

  common::Result<Inheritable<double>> eval_number_attr(const AttrExpr<double>& a) const {
    return eval_guarded_attr(a.expr);
  }
  common::Result<Inheritable<Color>> eval_color_attr(const AttrExpr<Color>& a) const {
    return eval_guarded_attr(a.expr);
  }
  common::Result<Inheritable<bool>> eval_bool_attr(const AttrExpr<bool>& a) const {
    return eval_guarded_attr(a.expr);
  }
  Inheritable<SharedStr> eval_string_attr(const AttrExpr<SharedStr>& a) const {
    return Inheritable<SharedStr>{eval_string(a), is_inherited_form(a.expr)};
  }

  // (x, y) of a position, (width, height) of a size; each member guarded on
  // its own, the first before the second.
  common::Result<std::pair<double, double>> eval_xy(const Position& p) const { return eval_pair(p.x, p.y); }
  common::Result<std::pair<double, double>> eval_xy(const Size& s) const {
    return eval_pair(s.width, s.height);
  }

  // Fill colour, stroke colour, stroke width, alpha, in that order.
  common::Result<renderer_core::ShapeStyle> eval_style(const Style& s) const {
    renderer_core::ShapeStyle out;
    QM_TRY(out.fill_color, eval_color(s.fill_color));
    QM_TRY(out.stroke_color, eval_color(s.stroke_color));
    QM_TRY(out.stroke_width, eval_number(s.stroke_width));
    QM_TRY(out.alpha, eval_number(s.alpha));
    return out;
  }

  // The scene's own size, through the same identities as `build_scene` uses.
  common::Result<double> scene_width() const { return eval_number(scene.def.size.width); }
  common::Result<double> scene_height() const { return eval_number(scene.def.size.height); }

  // ---- Nodes (eval_node.cpp, eval_text.cpp)

  // A node of the scene tree (group, rect, ellipse, path, text, image).
  common::Result<renderer_core::RenderNode> eval_node(const Node& node) const;
  // The same into `out`, which holds a partial result after an error.
  common::Status eval_node_into(const Node& node, renderer_core::RenderNode& out) const;
  common::Result<renderer_core::SpanStyle> eval_text_style(const TextStyle& style) const;
  // A t_group or t_span node.
  common::Result<renderer_core::TextChild> eval_text_child(const Node& node) const;
  // A layer node under an image.
  common::Result<renderer_core::ImageLayer> eval_layer(const Node& node) const;
  // The next command of a path's children: none at the end or after an
  // error, which is then in `cursor.error`.
  std::optional<renderer_core::PathCmd> eval_path_command(ChildCursor& cursor) const;

  // The command node of a path as a command; an error for any other kind.
  common::Result<renderer_core::PathCmd> eval_path_cmd(const Node& node) const;

  // ---- Natural sizes (natural_size.cpp)

  // The size a node has from its content: a group from its children by its
  // layout, text from its laid-out blocks, an image from its file, a layer
  // from its image's file; 0.0 for the other kinds.
  common::Result<double> default_width(const Node& node) const;
  common::Result<double> default_height(const Node& node) const;

  // ---- Layout (layout.cpp)

  // The room a node takes up along X (Y) in a row or column: its own extent,
  // for a group the width (height) of its box after scaling and rotation.
  common::Result<double> layout_width(const Node& node) const;
  common::Result<double> layout_height(const Node& node) const;
  // Where the visible box of a scaled or rotated group begins, relative to
  // its position; (0, 0) for every other kind.
  common::Result<std::pair<double, double>> group_box_offset(const Node& node) const;
  // Where the layout of the node's parent (the scene for a root) puts the
  // node; a text group or span answers with its place inside its text.
  common::Result<double> default_x(const Node& node) const;
  common::Result<double> default_y(const Node& node) const;
  // Where a text group or span begins inside the laid-out text of its text
  // node: x of its first glyph in its block, y of the block's top.
  common::Result<std::pair<float, float>> span_offset(const Node& node) const;

  // ---- Transforms between node coordinate systems (node_transform.cpp)

  // The point (x, y) of `source`'s coordinate system in `target`'s.
  common::Result<std::pair<double, double>> node_transform(NodeId source, NodeId target, double x,
                                                           double y) const;
  // The node itself when it is a group, then its enclosing groups, innermost
  // first; ends where a node is missing.
  GroupChain group_chain(NodeId id) const;
  // A group's placement in its parent's coordinate system.
  common::Result<GroupTransform> group_transform(const Node& node) const;

  // ---- Path geometry (path_geometry.cpp)

  // A path node's commands as absolute line and cubic segments.
  common::Result<PathGeometry> path_segments(NodeId id) const;
  common::Result<double> path_length(NodeId id) const;
  // The point at fraction t of the path's length.
  common::Result<std::pair<double, double>> path_point(NodeId id, double t) const;

  // ---- Measurements kept for the frame (layout_memo.hpp)

  LayoutMemo& memo() const { return memo_; }
  // What a kept result may have been made with to answer a question asked
  // now: taken once, it judges any number of kept results.
  struct KeptLimit {
    std::size_t logged_before = 0;  // its log entries all came before this rank
    std::uint32_t depth = 0;        // at most this many nesting levels
    [[nodiscard]] bool admits(const KeptMade& made) const {
      return made.logged < logged_before && made.depth <= depth;
    }
  };
  [[nodiscard]] KeptLimit kept_limit() const {
    return {evaluating_exprs.lowest_rank_in(memo_.evaluated),
            depth_ <= kMaxNesting ? kMaxNesting - depth_ : 0};
  }
  // Whether a result kept earlier may answer a question asked now.
  [[nodiscard]] bool kept_usable(const KeptMade& made) const { return kept_limit().admits(made); }
  // How a computation run by `keepable` went.
  struct Keepable {
    bool clean = false;  // no error and no fallback of the cycle guard
    KeptMade made;       // the log's size at its end, the nesting levels it went down
  };
  // Runs `compute` (returning a Result) so that its result may be kept:
  // what it evaluates is logged, and `how` says whether it may be.
  template <class F>
  auto keepable(F&& compute, Keepable& how) const {
    struct Recording {
      const EvalContext& ctx;
      std::uint64_t refusals;
      std::uint32_t outer_high;
      explicit Recording(const EvalContext& c)
          : ctx(c), refusals(c.evaluating_exprs.refusals()), outer_high(c.high_depth_) {
        if (ctx.memo_.recordings++ == 0) ctx.evaluating_exprs.set_log(&ctx.memo_.evaluated);
        ctx.high_depth_ = ctx.depth_;
      }
      ~Recording() {
        if (--ctx.memo_.recordings == 0) ctx.evaluating_exprs.set_log(nullptr);
        if (outer_high > ctx.high_depth_) ctx.high_depth_ = outer_high;
      }
      Recording(const Recording&) = delete;
      Recording& operator=(const Recording&) = delete;
    };
    Recording recording(*this);
    auto result = compute();
    how.made = {memo_.evaluated.size(), high_depth_ - depth_};
    how.clean = result.ok() && evaluating_exprs.refusals() == recording.refusals;
    return result;
  }

  // What a node visit was, as the node budget counts them.
  enum class Visit : std::uint8_t {
    SceneNode,   // a node evaluated into the scene
    TextGroup,   // a text group evaluated into its text
    Question,    // a call that asks about a node (default_y, path_length, ...)
    BoundsNode,  // a node the bounds walk passes
  };
  static constexpr std::size_t kVisitKinds = 4;
  // The visits of each kind so far.
  [[nodiscard]] std::uint64_t visits(Visit kind) const { return visits_by_[static_cast<std::size_t>(kind)]; }

  // Counts one level of node nesting for as long as it lives, and one node
  // visit of `kind` for the frame; `ok()` is false beyond `kMaxNesting`
  // levels, `within_budget()` beyond `kMaxNodeVisits` visits.
  class Nesting {
   public:
    Nesting(const EvalContext& ctx, Visit kind) : ctx_(ctx) {
      ++ctx_.depth_;
      ++ctx_.visits_;
      ++ctx_.visits_by_[static_cast<std::size_t>(kind)];
      if (ctx_.depth_ > ctx_.high_depth_) ctx_.high_depth_ = ctx_.depth_;
    }
    ~Nesting() { --ctx_.depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    [[nodiscard]] bool ok() const { return ctx_.depth_ <= kMaxNesting; }
    [[nodiscard]] bool within_budget() const { return ctx_.visits_ <= kMaxNodeVisits; }

   private:
    const EvalContext& ctx_;
  };

 private:
  common::Result<std::pair<double, double>> eval_pair(const AttrExpr<double>& a,
                                                      const AttrExpr<double>& b) const {
    QM_TRY(double first, eval_number(a));
    QM_TRY(double second, eval_number(b));
    return std::pair{first, second};
  }

  mutable std::uint32_t depth_ = 0;
  mutable std::uint64_t visits_ = 0;
  mutable std::array<std::uint64_t, kVisitKinds> visits_by_{};
  // The deepest nesting since the innermost computation `keepable` runs began.
  mutable std::uint32_t high_depth_ = 0;
  mutable LayoutMemo memo_;
};

// The error for a node nested beyond `EvalContext::kMaxNesting` levels.
common::Error nesting_too_deep(NodeId id);
// The error for a frame that visits more than `EvalContext::kMaxNodeVisits`
// nodes, raised at the node (or call) that went past the budget; it says
// what the frame counted.
common::Error too_many_nodes(const EvalContext& ctx);

// One step over the children of a text or text group node: the next child,
// or none at the end or after an error, which is then in `cursor.error`.
// Children are taken as listed, whatever their start and end frames.
std::optional<renderer_core::TextChild> text_children_next(ChildCursor& cursor, const EvalContext& ctx);

// Every child of a text node, or the first child's error.
common::Result<std::vector<renderer_core::TextChild>> collect_text_children(std::span<const NodeId> ids,
                                                                            const EvalContext& ctx);

}  // namespace engine
