/*
 * Fills a run of 32-bit words with one value. At run time it picks either a 32-byte AVX2 loop or a
 * 16-byte baseline loop, and both come from one template.
 */
#include "renderer_raster/word_fill.hpp"

#include <cstring>

#include "renderer_raster/cpu_features.hpp"

namespace renderer_raster {

namespace {

// The flag is per thread, so a test that forces the baseline path affects only its own thread.
thread_local bool t_baseline_only = false;

// Vectors of V (16 or 32 bytes), four at a time, then one at a time, then
// the words left over.
template <class V>
[[gnu::always_inline]] inline void fill_body(std::uint32_t* words, std::size_t count, std::uint32_t word) {
  constexpr std::size_t kLanes = sizeof(V) / sizeof(std::uint32_t);
  // Adding the scalar to a zero vector broadcasts it into every lane.
  const V v = V{} + word;
  std::size_t i = 0;
  // With 16-byte vectors (4 lanes) and count 21, this does one 16-word pass, then one 4-word pass,
  // then one scalar word.
  for (; i + 4 * kLanes <= count; i += 4 * kLanes) {
    std::memcpy(words + i, &v, sizeof v);
    std::memcpy(words + i + kLanes, &v, sizeof v);
    std::memcpy(words + i + 2 * kLanes, &v, sizeof v);
    std::memcpy(words + i + 3 * kLanes, &v, sizeof v);
  }
  for (; i + kLanes <= count; i += kLanes) std::memcpy(words + i, &v, sizeof v);
  for (; i < count; ++i) words[i] = word;
}

using u32x4 = std::uint32_t __attribute__((vector_size(16)));

void fill_baseline(std::uint32_t* words, std::size_t count, std::uint32_t word) {
  fill_body<u32x4>(words, count, word);
}

#if defined(__x86_64__) && defined(__GNUC__)
using u32x8 = std::uint32_t __attribute__((vector_size(32)));

[[gnu::target("avx2")]] void fill_avx2(std::uint32_t* words, std::size_t count, std::uint32_t word) {
  fill_body<u32x8>(words, count, word);
}
#endif

}  // namespace

void fill_words(std::uint32_t* words, std::size_t count, std::uint32_t word) {
#if defined(__x86_64__) && defined(__GNUC__)
  // The test flag is checked first, so has_avx2 is not called while the baseline fill is forced.
  if (!t_baseline_only && has_avx2()) return fill_avx2(words, count, word);
#endif
  fill_baseline(words, count, word);
}

void word_fill_testing::use_baseline_fill(bool on) {
  t_baseline_only = on;
}

}  // namespace renderer_raster
