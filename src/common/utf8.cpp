/*
 * Checks, decodes, encodes and repairs UTF-8. The strict decoder `decode_utf8` rejects overlong
 * forms, surrogates and values past U+10FFFF, and on failure advances one byte only.
 * `is_valid_utf8` skips ASCII eight bytes at a time and runs that decoder on the rest.
 * `utf8_lossy` copies its input in runs: at each non-ASCII byte it asks `utf8_invalid_run` how
 * many bytes one U+FFFD replaces, and uses the decoder only to step over sequences already known
 * to be well-formed.
 */
#include "common/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace common {

// The lead byte's high bits fix the length and the payload bits, and `min` is the smallest code
// point that length may carry, so an overlong form fails: C0 80 builds cp 0, which is below min
// 0x80, and gives -1.
int decode_utf8(std::string_view s, std::size_t& i) noexcept {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned c = byte(i);
  if (c < 0x80) {
    ++i;
    return static_cast<int>(c);
  }
  std::size_t len = 0;
  unsigned cp = 0;
  unsigned min = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    ++i;
    return -1;
  }
  // A sequence cut short by the end of the text fails before any byte past the end is read.
  if (i + len > s.size()) {
    ++i;
    return -1;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned cc = byte(i + k);
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // For example, ED A0 80 builds 0xD800, a surrogate, and is rejected.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += len;
  return static_cast<int>(cp);
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  // Whole animation files and the JSON reader's strings that hold bytes
  // beyond ASCII pass through here, and they are mostly ASCII: those bytes
  // are skipped eight at a time, and only the others reach the decoder.
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::size_t i = 0;
  while (i < bytes.size()) {
    // The word test needs eight bytes left; the tail is walked byte by byte.
    if (i + 8 <= bytes.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      // No byte in the word has its high bit set, so all eight are ASCII.
      if ((word & kHigh) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
    } else if (decode_utf8(bytes, i) < 0) {
      return false;
    }
  }
  return true;
}

// Checks byte ranges instead of decoding, so it can tell how far a bad sequence reaches. For E2 82
// 61, lead E2 gives len 3 and 82 is in range, but 61 breaks the run, so k is 2 and two bytes
// become one U+FFFD.
std::size_t utf8_invalid_run(std::string_view s, std::size_t i) noexcept {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 0;
  // The well-formed sequences (Unicode, table 3-7): the lead byte fixes the
  // length and the range of the second byte; later bytes are 80..BF.
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    // The narrowed second-byte ranges exclude overlong forms after E0 and F0, surrogates after ED,
    // and values past 10FFFF after F4.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // 80..C1 and F5..FF never start a well-formed sequence, so one byte is replaced.
    return 1;
  }
  std::size_t k = 1;
  // Running out of text also ends the run, and the bytes present are counted.
  for (; k < len && i + k < s.size(); ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if (cc < lo || cc > hi) break;
    // Only the second byte has a narrowed range; later ones are 80..BF.
    lo = 0x80, hi = 0xBF;
  }
  return k == len ? 0 : k;
}

// Splits cp into 6-bit groups behind a lead byte that marks the length: U+20AC gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// ASCII and well-formed sequences only advance `i`. The pending span from `copied` to `i` is
// appended before each replacement and once at the end, so valid input is copied in a single
// append.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  std::size_t copied = 0;  // bytes before `copied` are in `out`
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t bad = utf8_invalid_run(bytes, i);
    if (bad == 0) {
      std::size_t next = i;
      (void)decode_utf8(bytes, next);
      i = next;
      continue;
    }
    out.append(bytes.substr(copied, i - copied));
    out.append("\xEF\xBF\xBD");
    i += bad;
    copied = i;
  }
  out.append(bytes.substr(copied));
  return out;
}

}  // namespace common
