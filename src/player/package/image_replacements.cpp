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

// The patterns of the pairs, longest first, so the first match at a place
// is the longest there; indexed by their first byte.
struct Patterns {
  std::vector<Pattern> list;
  std::array<std::vector<const Pattern*>, 256> by_first_byte;
};

void collect_patterns(const std::vector<ReplacementPair>& pairs, Patterns& out) {
  for (const ReplacementPair& p : pairs) {
    if (p.key.empty()) continue;
    std::string replacement = json_escaped(p.path_text);
    std::string escaped_key = json_escaped(p.key);
    if (escaped_key != p.key) out.list.push_back(Pattern{std::move(escaped_key), replacement});
    out.list.push_back(Pattern{p.key, std::move(replacement)});
  }
  std::stable_sort(out.list.begin(), out.list.end(),
                   [](const Pattern& a, const Pattern& b) { return a.needle.size() > b.needle.size(); });
  for (const Pattern& p : out.list) out.by_first_byte[static_cast<unsigned char>(p.needle[0])].push_back(&p);
}

// Hands `piece` the result of the replacement stretch by stretch, in order
// (text kept as it was, and replacements); stops as soon as `piece` returns
// false, and then returns false itself.
template <class Piece>
bool for_each_piece(std::string_view text, const Patterns& patterns, Piece piece) {
  std::size_t kept_from = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const Pattern* hit = nullptr;
    for (const Pattern* p : patterns.by_first_byte[static_cast<unsigned char>(text[i])]) {
      if (text.compare(i, p->needle.size(), p->needle) == 0) {
        hit = p;
        break;
      }
    }
    if (!hit) {
      ++i;
      continue;
    }
    if (!piece(text.substr(kept_from, i - kept_from)) || !piece(hit->replacement)) return false;
    i += hit->needle.size();
    kept_from = i;
  }
  return piece(text.substr(kept_from));
}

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

std::optional<std::string> apply_image_replacements(std::string_view text,
                                                    const std::vector<ReplacementPair>& pairs,
                                                    std::uint64_t max_size) {
  Patterns patterns;
  collect_patterns(pairs, patterns);
  // Measured first: a short key that occurs often, replaced by a long path,
  // could otherwise grow the text without bound before it is refused.
  std::uint64_t size = 0;
  const bool fits = for_each_piece(text, patterns, [&](std::string_view piece) {
    size += piece.size();
    return size <= max_size;
  });
  if (!fits) return std::nullopt;
  std::string out;
  out.reserve(size);
  for_each_piece(text, patterns, [&](std::string_view piece) {
    out += piece;
    return true;
  });
  return out;
}

}  // namespace player
