#pragma once
// Looking up the keyframes around a frame.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/color.hpp"

namespace engine {

// The first entry whose frame is after `f` (`e` when none), as bisection by
// frame (`std::upper_bound`) finds it: the entry before it, if any, is the
// last one at or before `f`. Keyframes tend to be spread fairly evenly, so
// the search starts where `f` would sit if they were, and widens from there
// in doubling steps before it bisects: a lookup touches one or two cache
// lines of the table instead of one per halving, and an uneven table still
// costs a logarithmic number of steps.
template <class Entry>
const Entry* find_first_after(const Entry* b, const Entry* e, common::FrameId f) {
  const std::size_t n = static_cast<std::size_t>(e - b);
  if (n == 0 || f < b[0].frame) return b;
  if (f >= e[-1].frame) return e;
  // Now b[0].frame <= f < b[n - 1].frame, so n >= 2 and the guess is below n - 1.
  const std::uint64_t span = e[-1].frame - b[0].frame;
  std::size_t lo = static_cast<std::size_t>(static_cast<std::uint64_t>(f - b[0].frame) * (n - 1) / span);
  std::size_t hi = lo + 1;
  if (b[lo].frame <= f) {
    for (std::size_t step = 1; b[hi].frame <= f; step *= 2) {
      lo = hi;
      hi = std::min(lo + step, n - 1);
    }
  } else {
    hi = lo;
    lo = hi - 1;
    for (std::size_t step = 1; b[lo].frame > f; step *= 2) {
      hi = lo;
      lo = hi > step ? hi - step : 0;
    }
  }
  // b[lo].frame <= f < b[hi].frame
  return std::upper_bound(b + lo + 1, b + hi, f,
                          [](common::FrameId x, const Entry& en) { return x < en.frame; });
}

}  // namespace engine
