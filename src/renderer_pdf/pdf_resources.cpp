#include "renderer_pdf/pdf_resources.hpp"

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

namespace renderer_pdf {

namespace {

constexpr std::string_view kXObjects = "/XObject <<";
constexpr std::string_view kStream = "stream\n";
constexpr std::string_view kEndStream = "\nendstream";

bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Blanks the repeats among the entries "/name N G R" from `at` up to the
// dictionary's ">>"; the end of the dictionary, or npos when it is not one
// as cairo writes it (then nothing is changed).
std::size_t blank_entries(std::span<std::uint8_t> pdf, std::string_view text, std::size_t at,
                          std::size_t& blanked) {
  struct Entry {
    std::size_t begin, end;
    std::string_view name;
  };
  std::vector<Entry> entries;
  std::size_t i = at;
  for (;;) {
    while (i < text.size() && is_space(text[i])) ++i;
    if (text.compare(i, 2, ">>") == 0) break;
    if (i >= text.size() || text[i] != '/') return std::string_view::npos;
    const std::size_t begin = i++;
    while (i < text.size() && !is_space(text[i]) && text[i] != '/' && text[i] != '>') ++i;
    const std::string_view name = text.substr(begin, i - begin);
    // Two numbers and R.
    for (int n = 0; n < 2; ++n) {
      if (i >= text.size() || !is_space(text[i])) return std::string_view::npos;
      while (i < text.size() && is_space(text[i])) ++i;
      if (i >= text.size() || !is_digit(text[i])) return std::string_view::npos;
      while (i < text.size() && is_digit(text[i])) ++i;
    }
    if (i + 1 >= text.size() || !is_space(text[i]) || text[i + 1] != 'R') return std::string_view::npos;
    i += 2;
    entries.push_back({begin, i, name});
  }
  std::set<std::string_view> seen;
  for (const Entry& e : entries) {
    if (seen.insert(e.name).second) continue;
    std::memset(pdf.data() + e.begin, ' ', e.end - e.begin);
    ++blanked;
  }
  return i;
}

}  // namespace

std::size_t blank_repeated_xobject_names(std::span<std::uint8_t> pdf) {
  // The names seen in a dictionary point into the text, which the blanking
  // changes only after them.
  const std::string_view text(reinterpret_cast<const char*>(pdf.data()), pdf.size());
  std::size_t blanked = 0;
  std::size_t at = 0;
  for (;;) {
    const std::size_t dict = text.find(kXObjects, at);
    const std::size_t stream = text.find(kStream, at);
    if (dict == std::string_view::npos) break;
    if (stream != std::string_view::npos && stream < dict) {
      // A stream's data is not dictionaries: go on after its end.
      const std::size_t end = text.find(kEndStream, stream + kStream.size());
      if (end == std::string_view::npos) break;
      at = end + kEndStream.size();
      continue;
    }
    const std::size_t end = blank_entries(pdf, text, dict + kXObjects.size(), blanked);
    at = end == std::string_view::npos ? dict + kXObjects.size() : end;
  }
  return blanked;
}

}  // namespace renderer_pdf
