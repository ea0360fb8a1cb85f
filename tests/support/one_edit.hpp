#pragma once
// Every text one edit away from a given one: cut short at each byte, a byte
// removed, or a byte replaced by each of some bytes (for readers that must
// take each such text as a reference reader takes it).

#include <string>
#include <string_view>
#include <vector>

namespace qm_test {

inline std::vector<std::string> one_edit_away(std::string_view text, std::string_view replacements) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    out.emplace_back(text.substr(0, at));
    if (at == text.size()) break;
    out.push_back(std::string(text.substr(0, at)) + std::string(text.substr(at + 1)));
    for (char c : replacements) {
      if (c == text[at]) continue;
      std::string e(text);
      e[at] = c;
      out.push_back(std::move(e));
    }
  }
  return out;
}

}  // namespace qm_test
