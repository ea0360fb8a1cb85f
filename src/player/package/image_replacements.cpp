#include "player/package/image_replacements.hpp"

#include <algorithm>
#include <array>

#include "common/json_writer.hpp"
#include "common/utf8.hpp"

namespace player {

namespace {

// The text as it stands between the quotation marks of a JSON string.
std::string json_escaped(std::string_view s) {
  std::string quoted;
  common::append_json_string(quoted, s);
  return quoted.substr(1, quoted.size() - 2);
}

struct Pattern {
  std::string needle;
  std::string replacement;
};

}  // namespace

ImageReplacements::ImageReplacements(const std::map<std::string, std::string>& image_map,
                                     std::filesystem::path extraction_dir)
    : next_(image_map.begin()), end_(image_map.end()), dir_(std::move(extraction_dir)) {}

std::optional<ReplacementPair> image_replacements_next(ImageReplacements& it) {
  while (it.next_ != it.end_ && it.next_->first.empty()) ++it.next_;
  if (it.next_ == it.end_) return std::nullopt;
  const auto& [key, entry] = *it.next_++;
  std::string text = common::utf8_lossy((it.dir_ / entry).native());
  std::replace(text.begin(), text.end(), '\\', '/');
  return ReplacementPair{key, std::move(text)};
}

std::vector<ReplacementPair> image_replacements(const std::map<std::string, std::string>& image_map,
                                                const std::filesystem::path& extraction_dir) {
  std::vector<ReplacementPair> pairs;
  ImageReplacements it(image_map, extraction_dir);
  while (std::optional<ReplacementPair> pair = image_replacements_next(it)) pairs.push_back(std::move(*pair));
  return pairs;
}

std::string apply_image_replacements(std::string_view text, const std::vector<ReplacementPair>& pairs) {
  std::vector<Pattern> patterns;
  for (const ReplacementPair& p : pairs) {
    if (p.key.empty()) continue;
    std::string replacement = json_escaped(p.path_text);
    std::string escaped_key = json_escaped(p.key);
    if (escaped_key != p.key) patterns.push_back(Pattern{std::move(escaped_key), replacement});
    patterns.push_back(Pattern{p.key, std::move(replacement)});
  }
  if (patterns.empty()) return std::string(text);
  // Longest first, so the first match at a place is the longest there.
  std::stable_sort(patterns.begin(), patterns.end(),
                   [](const Pattern& a, const Pattern& b) { return a.needle.size() > b.needle.size(); });
  std::array<std::vector<const Pattern*>, 256> by_first_byte;
  for (const Pattern& p : patterns) by_first_byte[static_cast<unsigned char>(p.needle[0])].push_back(&p);

  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const Pattern* hit = nullptr;
    for (const Pattern* p : by_first_byte[static_cast<unsigned char>(text[i])]) {
      if (text.compare(i, p->needle.size(), p->needle) == 0) {
        hit = p;
        break;
      }
    }
    if (hit) {
      out += hit->replacement;
      i += hit->needle.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace player
