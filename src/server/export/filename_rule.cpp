/*
 * Trims Unicode white space from both ends of an export name by decoding UTF-8 code points. The
 * name is then refused if it holds a slash, backslash, NUL or "..".
 */
#include "server/export/filename_rule.hpp"

#include "common/utf8.hpp"

namespace server::exports {

namespace {

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The spaces from U+2000 to U+200A are covered by one range test.
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The length of the code point that starts at `i`, when it is white space.
std::size_t white_space_at(std::string_view text, std::size_t i) {
  std::size_t end = i;
  const int cp = common::decode_utf8(text, end);
  // Invalid UTF-8 decodes negative, so it counts as not white space and stops the trim.
  if (cp < 0 || !is_white_space(static_cast<char32_t>(cp))) return 0;
  return end - i;
}

// The start of the last code point before `end` (a UTF-8 lead byte).
std::size_t code_point_before(std::string_view text, std::size_t end) {
  // Steps back over at most three continuation bytes; it requires end > 0, which the caller keeps
  // by looping only while end > begin.
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = white_space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = code_point_before(text, end);
    // Stops when the step lands before begin, or when the code point found does not reach exactly
    // to end, as with a stray continuation byte.
    if (start < begin || white_space_at(text, start) != end - start) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<std::string> apply_filename_rule(std::string_view requested) {
  const std::string_view name = trim_unicode_whitespace(requested);
  // Checks after trimming, so " a.pdf " becomes "a.pdf"; the explicit length keeps the NUL in the
  // search set.
  if (name.empty() || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
      name.find("..") != std::string_view::npos)
    return std::nullopt;
  return std::string(name);
}

std::string complete_extension(std::string name, std::string_view extension) {
  if (!name.ends_with(extension)) name.append(extension);
  return name;
}

}  // namespace server::exports
