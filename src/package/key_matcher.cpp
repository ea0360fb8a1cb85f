#include "package/key_matcher.hpp"

#include <algorithm>
#include <deque>
#include <numeric>
#include <string>

namespace package {

namespace {

// What a stretch of `longest_from` covers at least: large enough that the
// scan it begins with, as long as the longest key, stays a small part of it.
constexpr std::size_t kStretch = 1 << 16;

// The keys whose reversed texts start with a node's text: a range of the
// sorted reversed keys.
struct Range {
  std::size_t lo, hi, depth;
};

}  // namespace

KeyMatcher::KeyMatcher(const std::vector<std::string_view>& keys) {
  std::vector<std::string> reversed;
  reversed.reserve(keys.size());
  for (std::string_view key : keys) {
    lengths_.push_back(key.size());
    max_length_ = std::max(max_length_, key.size());
    reversed.emplace_back(key.rbegin(), key.rend());
  }
  // Stable, so that of equal keys the first given comes first.
  std::vector<std::uint32_t> order(keys.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return reversed[a] < reversed[b]; });

  // Breadth first: the children of each node are numbered when it is
  // reached, so they follow those of the node before it.
  root_child_.fill(kNone);
  std::deque<Range> pending = {Range{0, order.size(), 0}};
  while (!pending.empty()) {
    Range r = pending.front();
    pending.pop_front();
    std::uint32_t own = kNone;
    // Shorter texts sort first: a key that ends here leads its range. The
    // empty key, which would end at the root, is never found.
    while (r.lo < r.hi && reversed[order[r.lo]].size() == r.depth) {
      if (own == kNone && r.depth > 0) own = order[r.lo];
      ++r.lo;
    }
    const bool root = first_child_.empty();
    first_child_.push_back(static_cast<std::uint32_t>(label_.size() + 1));
    longest_.push_back(own);
    while (r.lo < r.hi) {
      const unsigned char byte = static_cast<unsigned char>(reversed[order[r.lo]][r.depth]);
      std::size_t end = r.lo + 1;
      while (end < r.hi && static_cast<unsigned char>(reversed[order[end]][r.depth]) == byte) ++end;
      if (root) root_child_[byte] = static_cast<std::uint32_t>(label_.size() + 1);
      label_.push_back(byte);
      pending.push_back(Range{r.lo, end, r.depth + 1});
      r.lo = end;
    }
  }
  label_.insert(label_.begin(), 0);  // the root's, never read
  first_child_.push_back(static_cast<std::uint32_t>(label_.size()));

  // Each node's failure is the node of the longest proper suffix of its
  // text, which is shallower and so numbered before it.
  fail_.assign(label_.size(), 0);
  for (std::uint32_t node = 0; node + 1 < first_child_.size(); ++node) {
    for (std::uint32_t c = first_child_[node]; c < first_child_[node + 1]; ++c) {
      if (node != 0) fail_[c] = next(fail_[node], label_[c]);
      if (longest_[c] == kNone) longest_[c] = longest_[fail_[c]];
    }
  }
}

std::uint32_t KeyMatcher::child(std::uint32_t node, unsigned char byte) const {
  if (node == 0) return root_child_[byte];
  const auto first = label_.begin() + first_child_[node];
  const auto last = label_.begin() + first_child_[node + 1];
  const auto it = std::lower_bound(first, last, byte);
  return it != last && *it == byte ? static_cast<std::uint32_t>(it - label_.begin()) : kNone;
}

std::uint32_t KeyMatcher::next(std::uint32_t node, unsigned char byte) const {
  for (;;) {
    const std::uint32_t c = child(node, byte);
    if (c != kNone) return c;
    if (node == 0) return 0;
    node = fail_[node];
  }
}

void KeyMatcher::longest_from(std::string_view text, std::size_t from,
                              std::vector<std::uint32_t>& out) const {
  const std::size_t size = std::min(text.size() - from, std::max(kStretch, max_length_));
  out.assign(size, kNone);
  if (max_length_ == 0) return;
  // Where the automaton stands at a place depends on no more than the
  // longest key's length of text from there on, so the scan begins that far
  // past the stretch.
  const std::size_t to = from + size;
  std::size_t i = std::min(text.size(), to - 1 + max_length_);
  std::uint32_t node = 0;
  while (i > from) {
    --i;
    node = next(node, static_cast<unsigned char>(text[i]));
    if (i < to) out[i - from] = longest_[node];
  }
}

}  // namespace package
