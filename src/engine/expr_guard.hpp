#pragma once
// The set of expressions whose evaluation is in progress, by address.
//
// Evaluation nests only a few attributes deep in practice (an attribute, a
// call in it asking for a sibling's size, ...), so the first addresses live
// in the object itself and a guarded evaluation costs a short scan and no
// allocation; only deeper nesting spills into a hash set.
//
// For the measurements a frame keeps (layout_memo.hpp) the guard also counts
// its refusals, the cycle guard's fallbacks, and, while a log is set, adds
// every address it records to that log; it tells how early the addresses in
// progress entered the log.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>

#include "engine/address_set.hpp"

namespace engine {

class ExprGuard {
 public:
  ExprGuard() = default;
  ExprGuard(const ExprGuard&) = delete;
  ExprGuard& operator=(const ExprGuard&) = delete;

  // Records `id` and returns true, or returns false when it is recorded
  // already (and changes nothing).
  bool insert(const void* id) {
    if (contains(id)) {
      ++refusals_;
      return false;
    }
    if (log_) log_->insert(id);
    if (count_ < kInline) {
      inline_[count_++] = id;
    } else {
      if (!spill_) spill_ = std::make_unique<std::unordered_set<const void*>>();
      spill_->insert(id);
    }
    return true;
  }

  void erase(const void* id) {
    // Removals come in reverse order of insertion, so the scan from the back
    // finds the address at once.
    for (std::uint32_t i = count_; i-- > 0;) {
      if (inline_[i] == id) {
        inline_[i] = inline_[--count_];
        return;
      }
    }
    if (spill_) spill_->erase(id);
  }

  [[nodiscard]] bool contains(const void* id) const {
    for (std::uint32_t i = 0; i < count_; ++i) {
      if (inline_[i] == id) return true;
    }
    return spill_ && !spill_->empty() && spill_->contains(id);
  }

  [[nodiscard]] std::size_t size() const { return count_ + (spill_ ? spill_->size() : 0); }
  [[nodiscard]] bool empty() const { return size() == 0; }

  // How many inserts were refused so far.
  [[nodiscard]] std::uint64_t refusals() const { return refusals_; }
  // While set, every address recorded is added to `log` too.
  void set_log(AddressSet* log) { log_ = log; }
  // The lowest rank that an address recorded now has in `log` (the order of
  // its first entry there, AddressSet), or kNotLogged when none is in it.
  static constexpr std::size_t kNotLogged = SIZE_MAX;
  [[nodiscard]] std::size_t lowest_rank_in(const AddressSet& log) const {
    std::size_t lowest = kNotLogged;
    if (log.empty()) return lowest;
    auto take = [&](const void* id) {
      const std::size_t r = log.rank(id);
      if (r != 0 && r < lowest) lowest = r;
    };
    for (std::uint32_t i = 0; i < count_; ++i) take(inline_[i]);
    if (spill_) {
      for (const void* id : *spill_) take(id);
    }
    return lowest;
  }

 private:
  static constexpr std::uint32_t kInline = 16;
  std::array<const void*, kInline> inline_{};
  std::uint32_t count_ = 0;
  std::unique_ptr<std::unordered_set<const void*>> spill_;
  std::uint64_t refusals_ = 0;
  AddressSet* log_ = nullptr;
};

}  // namespace engine
