#pragma once
// UTF-8: the one decoder every text walk uses, the one encoder, and checks for text that
// comes from outside (command line, environment, configuration files).

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace common {

// The failure of a read whose bytes are not UTF-8 text: "stream did not
// contain valid UTF-8", of kind `invalid_data`.
inline Error not_utf8_error() {
  return Error("stream did not contain valid UTF-8", ErrorKind::invalid_data);
}

// Decodes the sequence at byte `i` of `s` (i < s.size()) and advances `i`
// past it. An ill-formed sequence (overlong, a surrogate, beyond U+10FFFF,
// cut short) gives -1 and advances `i` by one byte only.
int decode_utf8(std::string_view s, std::size_t& i) noexcept;

// The code point at `i` as `decode_utf8` reads it, with U+FFFD for an
// ill-formed byte; for text that is shaped or highlighted whatever it holds.
inline char32_t next_code_point(std::string_view s, std::size_t& i) noexcept {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  const int cp = decode_utf8(s, i);
  return cp < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(cp);
}

// Appends the UTF-8 form of `cp` (at most U+10FFFF) to `out`. It does not
// check the code point: a surrogate is written in the 3-byte form.
void append_utf8(std::string& out, char32_t cp);

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes) noexcept;

// `bytes` with ill-formed sequences replaced by U+FFFD, for showing text of
// unknown encoding (a message, a file name, a child's output): one U+FFFD
// for each maximal subpart, the longest run that starts like a well-formed
// sequence but is cut short, or else for a single byte (the practice the
// Unicode standard recommends, and what browsers do). So "\xE2\x82" before
// "a" gives one U+FFFD, "\xC0\x80" two.
std::string utf8_lossy(std::string_view bytes);

// The number of bytes at `i` (i < s.size()) that `utf8_lossy` replaces with
// one U+FFFD, or 0 when a well-formed sequence starts there.
std::size_t utf8_invalid_run(std::string_view s, std::size_t i) noexcept;

}  // namespace common
