#pragma once
// Sets a run of pixel words to one word: a frame's background (two million
// words at 1080p, every frame) and the black of a letterbox. Plain loops
// store one word at a time at the optimisation level we build with; these
// store 16 or 32 bytes at once (AVX2 where the processor has it), which
// halves the time of a frame's background fill.

#include <cstddef>
#include <cstdint>

namespace renderer_raster {

void fill_words(std::uint32_t* words, std::size_t count, std::uint32_t word);

namespace word_fill_testing {
// Makes the calling thread take the baseline (SSE2) fill even where the
// AVX2 one would run, so that tests cover both. For tests only.
void use_baseline_fill(bool on);
}  // namespace word_fill_testing

}  // namespace renderer_raster
