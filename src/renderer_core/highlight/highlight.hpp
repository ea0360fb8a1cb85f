#pragma once
// Code highlighting: colour runs by byte offset for a text, from a syntax
// chosen by the node's language and a theme chosen by name. Syntax
// definitions come from KSyntaxHighlighting; the themes are our own files
// (themes/*.theme, embedded at build time).

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace syntax_highlighter {
class Highlighter;
}

namespace renderer_core {

struct Color8 {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Color8&, const Color8&) = default;
};

struct HighlightRun {
  std::uint64_t offset = 0;  // byte offset where the run begins
  Color8 color;
  friend bool operator==(const HighlightRun&, const HighlightRun&) = default;
};

struct HighlightRuns {
  std::vector<HighlightRun> runs;  // strictly increasing offsets
  std::uint64_t text_len = 0;

  // The colour at byte offset `pos`, or null when no run applies.
  const Color8* color_at(std::uint64_t pos) const;
};

struct SyntaxEntry {
  std::string name;
  std::vector<std::string> extensions;
};

// The ordered syntax table; the first entry is "Plain Text".
struct SyntaxSet {
  std::vector<SyntaxEntry> syntaxes;
};

// Number of text styles a theme colours (KSyntaxHighlighting's default styles,
// "Normal" first).
inline constexpr std::size_t kTextStyleCount = 31;

struct HighlightTheme {
  std::string name;
  std::array<Color8, kTextStyleCount> text_colors{};
};

// Themes keyed and ordered by name (byte order).
struct ThemeSet {
  std::map<std::string, HighlightTheme> themes;
};

// The syntax definitions of the highlighting module (a render context opens
// it: RenderContext::syntax), with the lock that every highlight holds.
class SyntaxRepository;
// The repository of the module's one highlighter: one per process, built at
// the first call, never destroyed.
SyntaxRepository& syntax_repository(syntax_highlighter::Highlighter& highlighter);
// Its syntax table: "Plain Text" first, then every selectable definition of
// KSyntaxHighlighting, in ascending priority (then name), so that the last
// definition listing an extension is the one the highlighter itself prefers.
const SyntaxSet& syntax_set(const SyntaxRepository& repository);
// "Plain Text" alone.
const SyntaxSet& plain_syntax_set();
// The embedded themes. Fatal when none parses.
ThemeSet load_theme_set();
// The embedded themes, parsed at the first call, whichever thread makes it.
const ThemeSet& theme_set();
// Parses one theme file (KSyntaxHighlighting's JSON theme format).
bool parse_theme(std::string_view json, HighlightTheme& out);

// By extension, then by name, each searched from the last entry to the first,
// ASCII letters compared without case; else "Plain Text" (index 0).
std::size_t find_syntax(const SyntaxSet& set, std::string_view language);
// Exact name; else "InspiredGitHub"; else the first theme. Fatal when empty.
const HighlightTheme& find_theme(const ThemeSet& set, std::string_view name);

// Highlights `text` (UTF-8) line by line, each line with its line feed,
// with the definitions of `repository`; without one (null) every text is
// plain. Safe from any thread; highlights run one at a time.
HighlightRuns highlight_code(SyntaxRepository* repository, std::string_view text, std::string_view language,
                             std::string_view theme);

// Loads the definitions of `language` (with those they include) now, when
// they are not loaded yet: a run prepares what its first highlight would
// otherwise pay for.
void prepare_highlighting(SyntaxRepository& repository, std::string_view language);

namespace detail {
// The syntax repositories loaded so far (one per process), for tests.
extern std::atomic<std::uint64_t> g_syntax_repositories;
}  // namespace detail

}  // namespace renderer_core
