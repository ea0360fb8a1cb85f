#pragma once
// What one frame measures once for its layouts: the natural size of each
// text, text group and span node, the natural extents of each group, and per
// row or column the running sum of its children's extents (where each
// child's place along the lane begins). Without them the n-th child of a
// column measures the n - 1 before it each time it is placed: n²/2 text
// layouts and node visits for n texts, and 2^n when each child's extent asks
// for the place of the one before it.
//
// A kept result answers only where evaluating again would give the very
// same result (EvalContext::kept_usable):
// - it was made without an error and without any fallback of the cycle
//   guard (nothing it evaluated was met again while in progress), so it is
//   what that computation gives wherever none of its expressions is in
//   progress;
// - no expression in progress when it is asked for is one it may have
//   evaluated: the guard logs every expression evaluated while a kept result
//   is made, in order, and a result stands aside for an expression in
//   progress that entered the log before the result was complete (what it
//   evaluated, itself or through kept results it used, entered the log by
//   then; what entered later cannot be part of it). A question asked from
//   inside such an expression is answered as if nothing were kept,
//   fallbacks and all;
// - its deepest nesting, counted from where it was made, still fits under
//   the nesting limit from where it is asked.
// The running sums of a lane are kept one child at a time, so the extent of
// a child that asks for the place of one before it is measured from the sums
// already kept, once.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/address_set.hpp"
#include "engine/nodes.hpp"

namespace engine {

// How a kept result was made: the size of the log when it was complete (what
// it evaluated has a rank up to that) and the nesting levels it went down.
struct KeptMade {
  std::size_t logged = 0;
  std::uint32_t depth = 0;
};

struct KeptTextSize {
  float width = 0, height = 0;
  KeptMade made;
};

struct KeptExtent {
  double value = 0;
  KeptMade made;
};

struct KeptLane {
  double gap = 0;
  // sums[i]: the sum of the extents and gaps of the children before child
  // i, in the order the lane adds them; the first is 0 (made with the gap).
  // Each sum's making includes that of every sum before it: its `logged`
  // and `depth` are at least theirs, so the sums that may answer a question
  // are a prefix.
  std::vector<KeptExtent> sums;
  // The first index of each child in the list (a child listed twice takes
  // the place of its first listing).
  std::unordered_map<NodeId, std::size_t> first_index;
  // Set while `sums` grows: a question about this lane from inside that
  // needs more than is kept is measured from the kept sums on, not kept.
  bool extending = false;
};

struct LayoutMemo {
  std::unordered_map<NodeId, KeptTextSize> texts;
  // By the group's identifier and axis (group_extent_key).
  std::unordered_map<std::uint64_t, KeptExtent> group_extents;
  std::unordered_map<const void*, KeptLane> lanes;  // by the group's kind
  // Every expression evaluated while a kept result was made, by the order it
  // first came.
  AddressSet evaluated;
  std::uint32_t recordings = 0;  // kept results being made, one inside the other
};

}  // namespace engine
