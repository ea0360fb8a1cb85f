#pragma once
// A set of addresses in one flat table (open addressing, linear probing),
// each with its rank: 1 for the first address inserted, 2 for the next, ...
// The log of what a frame's kept measurements evaluated (layout_memo.hpp)
// takes one insert per guarded evaluation, tens of thousands a frame: here
// without an allocation each, and a look-up is a probe or two. The rank
// says whether an address was logged before a kept result was complete.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

class AddressSet {
 public:
  // True when `p` (never null) was not in the set.
  bool insert(const void* p) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    if (!place(slots_, ranks_, shift_, p, size_ + 1)) return false;
    ++size_;
    return true;
  }

  [[nodiscard]] bool contains(const void* p) const { return rank(p) != 0; }

  // The rank `p` was inserted with, 0 when it is not in the set.
  [[nodiscard]] std::size_t rank(const void* p) const {
    if (size_ == 0) return 0;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = index(p, shift_);; i = (i + 1) & mask) {
      if (slots_[i] == p) return ranks_[i];
      if (!slots_[i]) return 0;
    }
  }

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }

 private:
  // Fibonacci hashing: the product's top bits pick the slot.
  static std::size_t index(const void* p, unsigned shift) {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(p) * 0x9E3779B97F4A7C15ULL) >> shift);
  }
  // Puts `p` with `rank` into a table with room; false when it is there
  // already.
  static bool place(std::vector<const void*>& slots, std::vector<std::size_t>& ranks, unsigned shift,
                    const void* p, std::size_t rank) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = index(p, shift);; i = (i + 1) & mask) {
      if (slots[i] == p) return false;
      if (!slots[i]) {
        slots[i] = p;
        ranks[i] = rank;
        return true;
      }
    }
  }
  void grow() {
    const std::size_t capacity = slots_.empty() ? 64 : 2 * slots_.size();
    unsigned shift = 64;
    for (std::size_t c = capacity; c > 1; c >>= 1) --shift;
    std::vector<const void*> bigger(capacity, nullptr);
    std::vector<std::size_t> bigger_ranks(capacity, 0);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i]) place(bigger, bigger_ranks, shift, slots_[i], ranks_[i]);
    }
    slots_.swap(bigger);
    ranks_.swap(bigger_ranks);
    shift_ = shift;
  }

  std::vector<const void*> slots_;  // null: empty
  std::vector<std::size_t> ranks_;  // beside each slot
  unsigned shift_ = 64;
  std::size_t size_ = 0;
};

}  // namespace engine
