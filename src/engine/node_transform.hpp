#pragma once
// Points between node coordinate systems. A node's coordinate system is the
// interior of the innermost group around it (for a group, its own interior);
// only groups transform. A group places its interior in its parent's system
// by p' = position + pivot + R(rotation) * S(scale) * (p - pivot), the pivot
// in local units.

#include <array>
#include <cstddef>
#include <vector>

#include "common/color.hpp"

namespace engine {

// A group's placement, every member in 64-bit floats.
struct GroupTransform {
  double x = 0, y = 0;  // position
  double scale_x = 1, scale_y = 1;
  double pivot_x = 0, pivot_y = 0;  // size times the pivot fractions
  double cos = 1, sin = 0;          // of the rotation
};

// Group identifiers from a node outwards. Chains are a few groups long, so
// they live inline and only a deep nesting of groups allocates.
class GroupChain {
 public:
  void push_back(common::NodeId id) {
    if (spill_.empty() && size_ < kInline) {
      inline_[size_] = id;
    } else {
      if (spill_.empty()) spill_.assign(inline_.begin(), inline_.begin() + size_);
      spill_.push_back(id);
    }
    ++size_;
  }
  void pop_back() {
    --size_;
    if (!spill_.empty()) spill_.pop_back();
  }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] const common::NodeId* data() const { return spill_.empty() ? inline_.data() : spill_.data(); }
  [[nodiscard]] common::NodeId operator[](std::size_t i) const { return data()[i]; }
  [[nodiscard]] common::NodeId back() const { return data()[size_ - 1]; }
  [[nodiscard]] const common::NodeId* begin() const { return data(); }
  [[nodiscard]] const common::NodeId* end() const { return data() + size_; }

 private:
  static constexpr std::size_t kInline = 8;
  std::array<common::NodeId, kInline> inline_{};
  std::vector<common::NodeId> spill_;  // all elements, once there are more than kInline
  std::size_t size_ = 0;
};

}  // namespace engine
