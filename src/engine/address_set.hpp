#pragma once
// A set of addresses in one flat table (open addressing, linear probing).
// The log of what a frame's kept measurements evaluated (layout_memo.hpp)
// takes one insert per guarded evaluation, tens of thousands a frame: here
// without an allocation each, and a look-up is a probe or two.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

class AddressSet {
 public:
  // True when `p` (never null) was not in the set.
  bool insert(const void* p) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    if (!place(slots_, shift_, p)) return false;
    ++size_;
    return true;
  }

  [[nodiscard]] bool contains(const void* p) const {
    if (size_ == 0) return false;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = index(p, shift_);; i = (i + 1) & mask) {
      if (slots_[i] == p) return true;
      if (!slots_[i]) return false;
    }
  }

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }

 private:
  // Fibonacci hashing: the product's top bits pick the slot.
  static std::size_t index(const void* p, unsigned shift) {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(p) * 0x9E3779B97F4A7C15ULL) >> shift);
  }
  // Puts `p` into a table with room; false when it is there already.
  static bool place(std::vector<const void*>& slots, unsigned shift, const void* p) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = index(p, shift);; i = (i + 1) & mask) {
      if (slots[i] == p) return false;
      if (!slots[i]) {
        slots[i] = p;
        return true;
      }
    }
  }
  void grow() {
    const std::size_t capacity = slots_.empty() ? 64 : 2 * slots_.size();
    unsigned shift = 64;
    for (std::size_t c = capacity; c > 1; c >>= 1) --shift;
    std::vector<const void*> bigger(capacity, nullptr);
    for (const void* p : slots_) {
      if (p) place(bigger, shift, p);
    }
    slots_.swap(bigger);
    shift_ = shift;
  }

  std::vector<const void*> slots_;  // null: empty
  unsigned shift_ = 64;
  std::size_t size_ = 0;
};

}  // namespace engine
