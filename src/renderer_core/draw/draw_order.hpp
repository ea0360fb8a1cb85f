#pragma once
// The order in which the back ends draw one node list: ascending z_level,
// stable (equal values keep list order). The comparison is the plain
// "less than", so a NaN z_level is neither below nor above any other value;
// the sort is our own merge sort, which stays well defined (and memory safe)
// with such a comparison, where std::stable_sort would not be.

#include <cstdint>
#include <vector>

#include "renderer_core/scene/scene.hpp"

namespace renderer_core {

// Indices into nodes, in drawing order. `out` is reused to avoid
// allocations in the hot path.
void draw_order(const std::vector<RenderNode>& nodes, std::vector<std::uint32_t>& out);
[[nodiscard]] std::vector<std::uint32_t> draw_order(const std::vector<RenderNode>& nodes);

}  // namespace renderer_core
