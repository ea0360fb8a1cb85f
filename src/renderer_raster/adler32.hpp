#pragma once
// Adler-32, the checksum that ends a zlib stream, over the PNG encoder's
// bands of filtered rows. Where the processor has AVX2 it runs 32 bytes a
// step at twice the speed of ISA-L's own (which serves elsewhere): every
// byte of a frame passes through it once more after filtering.

#include <cstddef>
#include <cstdint>

namespace renderer_raster {

// The Adler-32 of `adler`'s bytes followed by these (1 for none before).
[[nodiscard]] std::uint32_t adler32_update(std::uint32_t adler, const std::uint8_t* data, std::size_t size);

namespace adler32_testing {
// Makes the calling thread take ISA-L's checksum even where the AVX2 one
// would run, so that tests cover both. For tests only.
void use_baseline_adler32(bool on);
}  // namespace adler32_testing

}  // namespace renderer_raster
