#include "package/image_replacements.hpp"

#include <algorithm>

#include "common/json_writer.hpp"
#include "common/utf8.hpp"

namespace package {

namespace {

// The text as it stands between the quotation marks of a JSON string.
std::string json_escaped(std::string_view s) {
  std::string quoted;
  common::append_json_string(quoted, s);
  return quoted.substr(1, quoted.size() - 2);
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

ImagePathReplacer::ImagePathReplacer(const std::vector<ReplacementPair>& pairs) {
  // Each pair's escaped key before its key, in the order of the pairs: of
  // equal texts the matcher counts the first.
  std::vector<std::string> keys;
  for (const ReplacementPair& p : pairs) {
    if (p.key.empty()) continue;
    const auto replacement = static_cast<std::uint32_t>(replacements_.size());
    replacements_.push_back(json_escaped(p.path_text));
    std::string escaped_key = json_escaped(p.key);
    if (escaped_key != p.key) {
      keys.push_back(std::move(escaped_key));
      replacement_of_.push_back(replacement);
    }
    keys.push_back(p.key);
    replacement_of_.push_back(replacement);
  }
  keys_ = KeyMatcher(std::vector<std::string_view>(keys.begin(), keys.end()));
}

// Hands `piece` the result of the replacement stretch by stretch, in order
// (text kept as it was, and replacements); stops as soon as `piece` returns
// false, and then returns false itself.
template <class Piece>
bool ImagePathReplacer::for_each_piece(std::string_view text, Piece piece) const {
  std::size_t kept_from = 0;
  const bool whole = keys_.for_each_match(text, [&](std::size_t at, std::uint32_t key) {
    if (!piece(text.substr(kept_from, at - kept_from)) || !piece(replacements_[replacement_of_[key]])) {
      return false;
    }
    kept_from = at + keys_.key_length(key);
    return true;
  });
  return whole && piece(text.substr(kept_from));
}

std::optional<std::uint64_t> ImagePathReplacer::replaced_size(std::string_view text,
                                                              std::uint64_t max_size) const {
  std::uint64_t size = 0;
  const bool fits = for_each_piece(text, [&](std::string_view piece) {
    size += piece.size();
    return size <= max_size;
  });
  if (!fits) return std::nullopt;
  return size;
}

std::optional<std::string> ImagePathReplacer::apply(std::string_view text, std::uint64_t max_size) const {
  // Measured first: a short key that occurs often, replaced by a long path,
  // could otherwise grow the text without bound before it is refused.
  const std::optional<std::uint64_t> size = replaced_size(text, max_size);
  if (!size) return std::nullopt;
  std::string out;
  out.reserve(*size);
  for_each_piece(text, [&](std::string_view piece) {
    out += piece;
    return true;
  });
  return out;
}

std::optional<std::string> apply_image_replacements(std::string_view text,
                                                    const std::vector<ReplacementPair>& pairs,
                                                    std::uint64_t max_size) {
  return ImagePathReplacer(pairs).apply(text, max_size);
}

}  // namespace package
