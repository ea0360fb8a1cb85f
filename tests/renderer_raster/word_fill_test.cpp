// Word fills: every count and alignment sets exactly the words asked for
// to the word, in both the AVX2 and the baseline variant, and nothing
// beside them.

#include "renderer_raster/word_fill.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using renderer_raster::fill_words;
namespace word_fill_testing = renderer_raster::word_fill_testing;

constexpr std::uint32_t kGuard = 0xA5A5A5A5u;

// Fills `count` words from `offset` on in a guarded buffer; false where any
// word differs from what a plain loop leaves.
bool fills_exactly(std::size_t offset, std::size_t count, std::uint32_t word) {
  std::vector<std::uint32_t> got(offset + count + 16, kGuard);
  std::vector<std::uint32_t> want = got;
  std::fill(want.begin() + static_cast<std::ptrdiff_t>(offset),
            want.begin() + static_cast<std::ptrdiff_t>(offset + count), word);
  fill_words(got.data() + offset, count, word);
  return got == want;
}

TEST(WordFill, EveryCountAndAlignmentInBothVariants) {
  for (bool baseline : {false, true}) {
    word_fill_testing::use_baseline_fill(baseline);
    // Counts around the one-vector and four-vector steps of both widths,
    // starting at every word of a 32-byte line.
    for (std::size_t offset = 0; offset < 8; ++offset) {
      for (std::size_t count = 0; count <= 70; ++count) {
        ASSERT_TRUE(fills_exactly(offset, count, 0xFFF1FAEEu))
            << (baseline ? "baseline" : "fast") << ", offset " << offset << ", count " << count;
      }
    }
    // A 1080p frame's words, and one word short of it.
    EXPECT_TRUE(fills_exactly(3, 1920 * 1080, 0xFF000000u)) << baseline;
    EXPECT_TRUE(fills_exactly(0, 1920 * 1080 - 1, 0x80402010u)) << baseline;
    word_fill_testing::use_baseline_fill(false);
  }
}

}  // namespace
