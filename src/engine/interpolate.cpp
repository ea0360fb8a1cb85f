// The keyframe walk: which keyframes bound the frame, whether the value is
// held, jumps or is blended, and the blend of each value type.

#include "engine/interpolate.hpp"

#include <string>
#include <type_traits>

#include "common/float_text.hpp"
#include "common/log.hpp"
#include "engine/eval_context.hpp"

namespace engine {
namespace {

using common::Result;
namespace lg = common::log;

constexpr const char* kTarget = "engine::avalue";

double blend(double l, double r, double t) {
  return l + (r - l) * t;
}

// Per component in 32-bit floats, as stored (not premultiplied, not clamped).
Color blend(const Color& l, const Color& r, double t) {
  const float t32 = static_cast<float>(t);
  return Color{l.r + (r.r - l.r) * t32, l.g + (r.g - l.g) * t32, l.b + (r.b - l.b) * t32,
               l.a + (r.a - l.a) * t32};
}

// Booleans and strings do not blend: the value changes at the next keyframe.
bool blend(bool l, bool, double) {
  return l;
}
SharedStr blend(SharedStr l, const SharedStr&, double) {
  return l;
}

template <class T>
Result<T> no_value(FrameId f) {
  if constexpr (std::is_same_v<T, SharedStr>) {
    return SharedStr();
  } else {
    return common::Error("animated value has no keyframe with a value at or before frame " +
                         std::to_string(f));
  }
}

}  // namespace

template <class T>
Result<T> eval_animated(const AnimatedValue<T>& av, const EvalContext& ctx) {
  QM_SPAN(span, lg::Level::Trace, kTarget, "av.eval");
  const FrameId f = ctx.frame;
  const auto* begin = av.values.data();
  const auto* end = begin + av.values.size();
  const auto* after = find_first_after(begin, end, f);  // the right keyframe, when not `end`

  // The left keyframe is the last one at or before f; its value is that of
  // the nearest valued keyframe at or before it, stepping back over holds.
  const keyframe::Valued<T>* left = nullptr;
  FrameId left_f = 0;
  if (after != begin) {
    left_f = (after - 1)->frame;
    for (const auto* it = after; it != begin;) {
      --it;
      if (const auto* v = std::get_if<keyframe::Valued<T>>(&it->key_frame)) {
        left = v;
        break;
      }
    }
  }
  if (!left) {
    // Nothing valued yet: the first keyframe gives the value, if it has one.
    if (av.values.empty()) return no_value<T>(f);
    const auto* first = std::get_if<keyframe::Valued<T>>(&av.values.front().key_frame);
    if (!first) return no_value<T>(f);
    return eval_expr(first->value, ctx);
  }

  Result<T> lv = eval_expr(left->value, ctx);
  if (!lv.ok()) return lv;
  if (f == left_f) {
    QM_TRACE(kTarget, "exact keyframe", lg::field("frame", f));
    return lv;
  }
  if (after == end) {
    QM_TRACE(kTarget, "holding (no right keyframe)", lg::field("frame", f), lg::field("left_f", left_f));
    return lv;
  }
  const auto* right = std::get_if<keyframe::Valued<T>>(&after->key_frame);
  if (!right || right->tr == Transition::Step) {
    QM_TRACE(kTarget, "sharp or hold, no interpolation", lg::field("frame", f));
    return lv;
  }
  Result<T> rv = eval_expr(right->value, ctx);
  if (!rv.ok()) return rv;
  const FrameId right_f = after->frame;
  // Unsigned differences are exact even near the top of the frame range.
  const double t = static_cast<double>(f - left_f) / static_cast<double>(right_f - left_f);
  QM_TRACE(kTarget, "interpolating", lg::field("frame", f), lg::field("left_f", left_f),
           lg::field("right_f", right_f), lg::field("t", common::f64_debug(t)));
  return blend(std::move(lv).value(), rv.value(), t);
}

template Result<double> eval_animated(const AnimatedValue<double>&, const EvalContext&);
template Result<Color> eval_animated(const AnimatedValue<Color>&, const EvalContext&);
template Result<bool> eval_animated(const AnimatedValue<bool>&, const EvalContext&);
template Result<SharedStr> eval_animated(const AnimatedValue<SharedStr>&, const EvalContext&);

}  // namespace engine
