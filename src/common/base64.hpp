#pragma once
// Base64 of binary data (PNG frames sent inside JSON, the keys of WebSocket
// handshakes): the standard alphabet with "=" padding, as RFC 4648 section 4
// has it, without line breaks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace common {

// The encoded length of `size` bytes: 4 characters per started 3 bytes.
constexpr std::size_t base64_length(std::size_t size) {
  return (size + 2) / 3 * 4;
}

// Appends the Base64 text of `bytes` to `out`.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes);

std::string base64(std::span<const std::uint8_t> bytes);

// True when `text` is exactly what `append_base64` writes for some `size`
// bytes: the right length, the alphabet, the padding, and no bits set past
// the last byte.
bool is_base64_of_size(std::string_view text, std::size_t size);

}  // namespace common
