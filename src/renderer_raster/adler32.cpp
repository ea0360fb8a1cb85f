#include "renderer_raster/adler32.hpp"

#include <isa-l/igzip_lib.h>

#include <algorithm>

#include "renderer_raster/cpu_features.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace renderer_raster {

namespace {

thread_local bool t_baseline_only = false;

#if defined(__x86_64__) && defined(__GNUC__)
constexpr std::uint64_t kBase = 65521;
constexpr std::size_t kStep = 32;
// Steps summed in the vector lanes before they are folded into the two
// sums and reduced: few enough that no 32-bit lane overflows, even with
// every byte 255 (a lane's running sums reach 8 * 255 * 172 * 173 / 2,
// which times 32 stays below 2^30).
constexpr std::size_t kMaxSteps = 173;

// For a run of n bytes x_0 ... x_{n-1} after sums (s1, s2): s1 gains the
// bytes' sum and s2 gains n * s1 + the sum of (n - j) * x_j. Per 32-byte
// step k of B: the byte at i weighs 32 * (B - 1 - k) + (32 - i), so s2
// takes 32 times the running sums of s1 before each step (`before`) and
// the bytes weighted 32 ... 1 within their step.
[[gnu::target("avx2")]] std::uint32_t adler32_avx2(std::uint32_t adler, const std::uint8_t* p,
                                                   std::size_t n) {
  std::uint64_t s1 = adler & 0xFFFF, s2 = adler >> 16;
  const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                                           15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  while (n >= kStep) {
    std::size_t steps = std::min(n / kStep, kMaxSteps);
    n -= steps * kStep;
    s2 += s1 * steps * kStep;
    __m256i sum = zero, before = zero, weighted = zero;
    for (; steps > 0; --steps, p += kStep) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      before = _mm256_add_epi32(before, sum);
      sum = _mm256_add_epi32(sum, _mm256_sad_epu8(bytes, zero));
      weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), ones));
    }
    weighted = _mm256_add_epi32(weighted, _mm256_slli_epi32(before, 5));
    alignas(32) std::uint32_t sums[8], weights_out[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums), sum);
    _mm256_store_si256(reinterpret_cast<__m256i*>(weights_out), weighted);
    for (int i = 0; i < 8; ++i) {
      s1 += sums[i];
      s2 += weights_out[i];
    }
    s1 %= kBase;
    s2 %= kBase;
  }
  for (; n > 0; --n) {
    s1 += *p++;
    s2 += s1;
  }
  return static_cast<std::uint32_t>((s2 % kBase) << 16 | (s1 % kBase));
}
#endif

}  // namespace

std::uint32_t adler32_update(std::uint32_t adler, const std::uint8_t* data, std::size_t size) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (!t_baseline_only && has_avx2()) return adler32_avx2(adler, data, size);
#endif
  return isal_adler32(adler, data, size);
}

void adler32_testing::use_baseline_adler32(bool on) {
  t_baseline_only = on;
}

}  // namespace renderer_raster
