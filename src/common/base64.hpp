#pragma once
// Base64 of binary data (PNG frames sent inside JSON): the standard alphabet
// with "=" padding, as RFC 4648 section 4 has it, without line breaks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace common {

// The encoded length of `size` bytes: 4 characters per started 3 bytes.
constexpr std::size_t base64_length(std::size_t size) {
  return (size + 2) / 3 * 4;
}

// Appends the Base64 text of `bytes` to `out`.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes);

std::string base64(std::span<const std::uint8_t> bytes);

}  // namespace common
