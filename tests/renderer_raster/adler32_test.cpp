// Adler-32 of the PNG encoder: zlib's value for every length around the
// vector steps and the reductions, from any running value, for bytes that
// push every sum to its largest, in the AVX2 and the baseline variant.

#include "renderer_raster/adler32.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

using renderer_raster::adler32_update;
namespace adler32_testing = renderer_raster::adler32_testing;

std::uint32_t zlib_adler(std::uint32_t start, const std::vector<std::uint8_t>& bytes, std::size_t n) {
  return static_cast<std::uint32_t>(adler32(start, bytes.data(), static_cast<uInt>(n)));
}

TEST(Adler32, ZlibsValueInBothVariants) {
  std::mt19937 rng(17);
  std::vector<std::uint8_t> random(70000);
  for (std::uint8_t& b : random) b = static_cast<std::uint8_t>(rng());
  const std::vector<std::uint8_t> full(70000, 255);
  // Lengths around one step (32 bytes), one reduction (173 steps, 5536
  // bytes) and several, and a band of 1080p rows.
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 100; ++n) lengths.push_back(n);
  for (std::size_t n : {5535u, 5536u, 5537u, 5568u, 11071u, 11072u, 11073u, 61448u, 70000u})
    lengths.push_back(n);
  // Running values: none yet, the largest sums, and random ones.
  std::vector<std::uint32_t> starts = {1, 65520u << 16 | 65520u, 0};
  for (int i = 0; i < 4; ++i) starts.push_back((rng() % 65521) << 16 | rng() % 65521);
  for (bool baseline : {false, true}) {
    adler32_testing::use_baseline_adler32(baseline);
    const std::vector<std::uint8_t>* inputs[] = {&random, &full};
    for (const std::vector<std::uint8_t>* bytes : inputs) {
      for (std::size_t n : lengths) {
        for (std::uint32_t start : starts) {
          ASSERT_EQ(adler32_update(start, bytes->data(), n), zlib_adler(start, *bytes, n))
              << (baseline ? "baseline" : "fast") << ", " << (bytes == &full ? "all 255" : "random") << ", "
              << n << " bytes from " << start;
        }
      }
    }
    // Piece by piece as the encoder goes, band after band.
    std::uint32_t a = 1;
    for (std::size_t at = 0; at < random.size(); at += 7681) {
      a = adler32_update(a, random.data() + at, std::min<std::size_t>(7681, random.size() - at));
    }
    EXPECT_EQ(a, zlib_adler(1, random, random.size())) << baseline;
  }
  adler32_testing::use_baseline_adler32(false);
}

}  // namespace
