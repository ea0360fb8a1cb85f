#pragma once
// Pointing the scenes of a package at the extracted image files: every
// occurrence of an `image_map` key in a scene's JSON text becomes the path
// of the extracted copy of that key's entry. Plain text replacement over the
// whole text, not only inside image nodes.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "package/key_matcher.hpp"

namespace package {

struct ReplacementPair {
  std::string key;        // an image path as the scenes hold it
  std::string path_text;  // the extracted file: the directory joined with the entry name, "/" separated
};

// Walks `image_map` (which must outlive it) member by member.
class ImageReplacements {
 public:
  ImageReplacements(const std::map<std::string, std::string>& image_map,
                    std::filesystem::path extraction_dir);

 private:
  friend std::optional<ReplacementPair> image_replacements_next(ImageReplacements& it);
  std::map<std::string, std::string>::const_iterator next_, end_;
  std::filesystem::path dir_;
};

// The pair of the next member: its key unchanged, and the extraction
// directory joined with its value as text (what cannot be shown becomes
// U+FFFD, "\" becomes "/"), made whether or not such an entry exists. None
// when the members are exhausted. A member with an empty key is passed over:
// the empty text occurs everywhere and names no image.
std::optional<ReplacementPair> image_replacements_next(ImageReplacements& it);

// Every pair of `image_map`.
std::vector<ReplacementPair> image_replacements(const std::map<std::string, std::string>& image_map,
                                                const std::filesystem::path& extraction_dir);

// The pairs made ready for any number of scene texts, each of which then
// costs time in proportion to its own length, however many keys there are.
// A text becomes itself with the occurrences of the keys replaced in one
// pass from the start: at each place the longest key found there wins, and
// replaced text is never searched again, so a key that occurs inside
// another's path text does not corrupt it. A key also matches in its
// JSON-escaped form (a backslash written "\\", for instance); of two pairs
// whose keys, in either form, are the same text, the first counts. The path
// text is inserted escaped for a JSON string, which changes nothing for a
// plain path.
class ImagePathReplacer {
 public:
  explicit ImagePathReplacer(const std::vector<ReplacementPair>& pairs);

  // The length of what `text` becomes; none when it would be longer than
  // `max_size` bytes.
  std::optional<std::uint64_t> replaced_size(std::string_view text, std::uint64_t max_size) const;
  // What `text` becomes; none when that would be longer than `max_size`
  // bytes, and then nothing that long is built.
  std::optional<std::string> apply(std::string_view text, std::uint64_t max_size) const;

 private:
  template <class Piece>
  bool for_each_piece(std::string_view text, Piece piece) const;

  std::vector<std::string> replacements_;      // the escaped path texts, by pair
  std::vector<std::uint32_t> replacement_of_;  // by key of `keys_`
  KeyMatcher keys_;
};

// What `text` becomes with `pairs`, as ImagePathReplacer::apply.
std::optional<std::string> apply_image_replacements(std::string_view text,
                                                    const std::vector<ReplacementPair>& pairs,
                                                    std::uint64_t max_size);

}  // namespace package
