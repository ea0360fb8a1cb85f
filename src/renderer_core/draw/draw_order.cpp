#include "renderer_core/draw/draw_order.hpp"

#include <algorithm>

namespace renderer_core {

void draw_order(const std::vector<RenderNode>& nodes, std::vector<std::uint32_t>& out) {
  const std::size_t n = nodes.size();
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint32_t>(i);
  if (n < 2) return;

  // The common case, every z_level equal or ascending, needs no sort (the sort
  // would keep that order) and no buffers.
  bool sorted = true;
  for (std::size_t i = 1; i < n && sorted; ++i) {
    sorted = nodes[i].z_level() >= nodes[i - 1].z_level();  // NaN: not known sorted
  }
  if (sorted) return;
  std::vector<double> z(n);
  for (std::size_t i = 0; i < n; ++i) z[i] = nodes[i].z_level();

  // Bottom-up merge sort: takes from the right run only when it is strictly
  // less, which keeps equal (and NaN-related) elements in list order.
  std::vector<std::uint32_t> tmp(n);
  std::uint32_t* src = out.data();
  std::uint32_t* dst = tmp.data();
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) dst[k++] = z[src[j]] < z[src[i]] ? src[j++] : src[i++];
      while (i < mid) dst[k++] = src[i++];
      while (j < hi) dst[k++] = src[j++];
    }
    std::swap(src, dst);
  }
  if (src != out.data()) std::copy(src, src + n, out.data());
}

std::vector<std::uint32_t> draw_order(const std::vector<RenderNode>& nodes) {
  std::vector<std::uint32_t> out;
  draw_order(nodes, out);
  return out;
}

}  // namespace renderer_core
