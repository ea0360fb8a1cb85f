#include "common/base64.hpp"

namespace common {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of one character of the alphabet; none for another character.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  out.resize(start + base64_length(bytes.size()));
  char* dst = out.data() + start;
  const std::uint8_t* src = bytes.data();
  std::size_t left = bytes.size();
  for (; left >= 3; left -= 3, src += 3, dst += 4) {
    const std::uint32_t v = std::uint32_t{src[0]} << 16 | std::uint32_t{src[1]} << 8 | src[2];
    dst[0] = kAlphabet[v >> 18];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = kAlphabet[(v >> 6) & 63];
    dst[3] = kAlphabet[v & 63];
  }
  if (left > 0) {
    const std::uint32_t v = std::uint32_t{src[0]} << 16 | (left == 2 ? std::uint32_t{src[1]} << 8 : 0);
    dst[0] = kAlphabet[v >> 18];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    dst[3] = '=';
  }
}

std::string base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

bool is_base64_of_size(std::string_view text, std::size_t size) {
  if (text.size() != base64_length(size)) return false;
  const std::size_t tail = size % 3;  // bytes in the last, padded group
  const std::size_t pads = tail == 0 ? 0 : 3 - tail;
  const std::size_t chars = text.size() - pads;
  for (std::size_t i = 0; i < chars; ++i) {
    if (sextet(text[i]) < 0) return false;
  }
  for (std::size_t i = chars; i < text.size(); ++i) {
    if (text[i] != '=') return false;
  }
  // The last character before the padding carries only 4 (one byte left)
  // or 2 (two bytes left) bits of data; the rest must be zero.
  if (pads == 0 || chars == 0) return true;
  const int unused_bits = pads == 2 ? 4 : 2;
  return (sextet(text[chars - 1]) & ((1 << unused_bits) - 1)) == 0;
}

}  // namespace common
