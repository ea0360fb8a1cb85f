#pragma once
// Clusters: a character and the marks, joiners and the like after it, which
// must come from one font to be shaped together (a vowel sign or virama
// shaped apart from its consonant shows as a box or on a dotted circle).
// Font choice asks whether a font covers a whole cluster.

#include <cstddef>
#include <span>
#include <vector>

namespace renderer_core {

// Characters that belong to the character before them: marks, default
// ignorables (joiners, variation selectors, the span separator) and
// controls.
bool attaches_to_previous(char32_t c);

// The end of the cluster that begins at `begin` (before `end`): the
// characters after it that attach to the one before, and the parts of an
// emoji sequence (skin-tone modifiers, a pictograph joined to one by a
// zero-width joiner, the second regional indicator of a flag).
std::size_t cluster_end(std::span<const char32_t> cps, std::size_t begin, std::size_t end);

// Whether a cluster asks for its emoji form: its first character defaults
// to it (Unicode's Emoji_Presentation, as 😀 ☕ ⌚ do), or it holds the
// emoji presentation selector (U+FE0F), or is a keycap, an emoji with a
// skin-tone modifier, a flag (a pair of regional indicators or a tag
// sequence) or pictographs joined by zero-width joiners. A cluster with the
// text presentation selector (U+FE0E) never does.
bool asks_emoji_presentation(std::span<const char32_t> cps);

// Default ignorables: drawn as nothing, whether a font has them or not.
bool is_ignorable(char32_t c);

// Whether a font must have a glyph for `c` to show it: not for default
// ignorables and controls.
bool needs_glyph(char32_t c);

// The characters of one cluster that need a glyph, and the same of its
// canonical composition (NFC) when that differs: a font may hold an
// accented letter only precomposed, which shaping then uses for the letter
// and its combining mark.
struct ClusterChars {
  std::span<const char32_t> cps;
  std::span<const char32_t> composed;  // empty when the composition is the same
};

// Appends the characters of `cps` that need a glyph to `out`; returns how
// many.
std::size_t append_glyph_chars(std::span<const char32_t> cps, std::vector<char32_t>& out);

// Appends the canonical composition of `cps` to `out` and returns true,
// when it differs from `cps`; otherwise leaves `out` as it was.
bool compose_cluster(std::span<const char32_t> cps, std::vector<char32_t>& out);

// True when `has(c)` holds for every character of the cluster, as written
// or as composed.
template <class Has>
bool cluster_covered(const ClusterChars& cluster, Has&& has) {
  auto all = [&](std::span<const char32_t> cps) {
    for (char32_t c : cps) {
      if (!has(c)) return false;
    }
    return true;
  };
  return all(cluster.cps) || (!cluster.composed.empty() && all(cluster.composed));
}

}  // namespace renderer_core
