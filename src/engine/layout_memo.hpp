#pragma once
// What one frame measures once for its layouts: the natural size of each
// text, text group and span node, and per row or column the running sum of
// its children's extents (where each child's place along the lane begins).
// Without them the n-th child of a column measures the n - 1 before it each
// time it is placed: n²/2 text layouts and node visits for n texts.
//
// A kept result answers only where evaluating again would give the very
// same result (EvalContext::kept_usable):
// - it was made without an error and without any fallback of the cycle
//   guard (nothing it evaluated was met again while in progress), so it is
//   what that computation gives wherever none of its expressions is in
//   progress;
// - no expression in progress when it is asked for was evaluated by any
//   kept computation: the guard logs every expression evaluated while one
//   is made, and a question asked from inside one of them is answered as if
//   nothing were kept, fallbacks and all;
// - its deepest nesting, counted from where it was made, still fits under
//   the nesting limit from where it is asked.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/address_set.hpp"
#include "engine/nodes.hpp"

namespace engine {

struct KeptTextSize {
  float width = 0, height = 0;
  std::uint32_t depth = 0;  // nesting levels the measurement went down
};

struct KeptLane {
  double gap = 0;
  // sums[i]: the sum of the extents and gaps of the children before child
  // i, in the order the lane adds them; the first is 0.
  std::vector<double> sums;
  // The first index of each child in the list (a child listed twice takes
  // the place of its first listing).
  std::unordered_map<NodeId, std::size_t> first_index;
  std::uint32_t depth = 0;  // the deepest nesting of what `sums` holds
  // Set while `sums` grows: a question about this lane from inside is
  // answered without it.
  bool extending = false;
};

struct LayoutMemo {
  std::unordered_map<NodeId, KeptTextSize> texts;
  std::unordered_map<const void*, KeptLane> lanes;  // by the group's kind
  // Every expression evaluated while a kept result was made.
  AddressSet evaluated;
  std::uint32_t recordings = 0;  // kept results being made, one inside the other
};

}  // namespace engine
