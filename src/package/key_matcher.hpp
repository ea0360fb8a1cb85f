#pragma once
// Finding a fixed set of keys in texts: from the start of a text, the
// longest key that starts at the first place where any does, then on after
// it. The keys are read into an Aho-Corasick automaton of their reversed
// texts, which is run over a text from its end and learns at every place
// the longest key that starts there, in a bounded number of steps per byte
// on average: the time stays in proportion to the text however many keys
// there are and however much they have in common. Its memory is a few words
// per byte of the keys, and of a stretch of the text as long as the longest.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace package {

class KeyMatcher {
 public:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};

  // `keys` together must be shorter than 4 GiB; they are not kept. Of keys
  // given more than once the first counts; an empty key is never found.
  explicit KeyMatcher(const std::vector<std::string_view>& keys);
  KeyMatcher() = default;  // finds nothing

  std::size_t key_length(std::uint32_t key) const { return lengths_[key]; }

  // Calls `visit(position, key)` with the key's index for each match in
  // `text`, in order: the longest key at the first place where one starts,
  // then the same from the end of that match on, so matches never overlap.
  // Stops as soon as `visit` returns false, and then returns false itself.
  template <class Visit>
  bool for_each_match(std::string_view text, Visit visit) const {
    std::vector<std::uint32_t> longest;
    std::size_t p = 0;
    while (p < text.size()) {
      const std::size_t from = p;
      longest_from(text, from, longest);
      while (p < from + longest.size()) {
        const std::uint32_t key = longest[p - from];
        if (key == kNone) {
          ++p;
          continue;
        }
        if (!visit(p, key)) return false;
        p += lengths_[key];
      }
    }
    return true;
  }

 private:
  // `out` is made the longest key at each place of a stretch of `text` that
  // begins at `from` (kNone where none starts).
  void longest_from(std::string_view text, std::size_t from, std::vector<std::uint32_t>& out) const;
  std::uint32_t child(std::uint32_t node, unsigned char byte) const;
  std::uint32_t next(std::uint32_t node, unsigned char byte) const;

  std::vector<std::size_t> lengths_;  // by key
  std::size_t max_length_ = 0;
  // The trie of the reversed keys, its nodes numbered breadth first, so the
  // children of a node are the nodes first_child_[n] .. first_child_[n + 1] - 1,
  // ordered by their label_. Node 0 is the root; its children are also
  // looked up directly in root_child_.
  std::vector<std::uint32_t> first_child_;
  std::vector<unsigned char> label_;
  std::vector<std::uint32_t> fail_;
  // The longest key whose reversed text ends the node's text: the longest
  // key that starts where the automaton stands in that node.
  std::vector<std::uint32_t> longest_;
  std::array<std::uint32_t, 256> root_child_{};
};

}  // namespace package
