#include "renderer_core/highlight/highlight.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "common/json_reader.hpp"
#include "common/utf8.hpp"
#include "renderer_core/highlight/embedded_themes.hpp"
#include "syntax_highlighter/syntax_highlighter.hpp"

namespace renderer_core {

namespace {

constexpr std::string_view kPlainText = "Plain Text";
constexpr std::string_view kDefaultTheme = "InspiredGitHub";

constexpr std::array<const char*, kTextStyleCount> kStyleNames{
    "Normal",     "Keyword",        "Function",      "Variable",  "ControlFlow",   "Operator",
    "BuiltIn",    "Extension",      "Preprocessor",  "Attribute", "Char",          "SpecialChar",
    "String",     "VerbatimString", "SpecialString", "Import",    "DataType",      "DecVal",
    "BaseN",      "Float",          "Constant",      "Comment",   "Documentation", "Annotation",
    "CommentVar", "RegionMarker",   "Information",   "Warning",   "Alert",         "Error",
    "Others"};

[[noreturn]] void fatal(const char* message) {
  std::fprintf(stderr, "renderer_core: %s\n", message);
  std::fflush(stderr);
  std::abort();
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#rrggbb" or "#aarrggbb", as the theme format writes colours.
bool parse_hex_color(std::string_view s, Color8& out) {
  if (s.empty() || s[0] != '#' || (s.size() != 7 && s.size() != 9)) return false;
  std::uint8_t v[4] = {255, 0, 0, 0};
  std::size_t n = (s.size() - 1) / 2;
  std::size_t first = n == 4 ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    int hi = hex_digit(s[1 + 2 * i]), lo = hex_digit(s[2 + 2 * i]);
    if (hi < 0 || lo < 0) return false;
    v[first + i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  out = Color8{v[1], v[2], v[3], v[0]};
  return true;
}

// A line as UTF-16 for the highlighter, with the byte offset of every code
// unit (and one past the end) so that its offsets map back to UTF-8.
struct Utf16Line {
  std::u16string text;
  std::vector<std::uint32_t> byte_at;  // size text.size() + 1, relative to the line

  void assign(std::string_view bytes) {
    text.clear();
    byte_at.clear();
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
      const std::size_t at = i;
      const char32_t cp = common::next_code_point(bytes, i);
      if (cp >= 0x10000) {
        text.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        text.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        byte_at.push_back(static_cast<std::uint32_t>(at));
        byte_at.push_back(static_cast<std::uint32_t>(at));
      } else {
        text.push_back(static_cast<char16_t>(cp));
        byte_at.push_back(static_cast<std::uint32_t>(at));
      }
    }
    byte_at.push_back(static_cast<std::uint32_t>(bytes.size()));
  }
};

// "Plain Text" first, then the highlighter's definitions in its order.
SyntaxSet syntax_set_of(syntax_highlighter::Highlighter& highlighter) {
  SyntaxSet set;
  set.syntaxes.push_back({std::string(kPlainText), {"txt"}});
  for (auto& syntax : highlighter.syntaxes())
    set.syntaxes.push_back({std::move(syntax.name), std::move(syntax.extensions)});
  return set;
}

template <class PerLine>
void for_each_line(std::string_view text, PerLine&& per_line) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    per_line(start, text.substr(start, end - start));
    start = end;
  }
}

}  // namespace

namespace detail {
std::atomic<std::uint64_t> g_syntax_repositories{0};
}  // namespace detail

// Loading KSyntaxHighlighting's repository costs more than highlighting a
// page of code, and neither it nor its definitions (which load lazily, with
// those they include) may be used from two threads at once. So highlighting
// has a single owner: the repository is loaded once, when a run first
// highlights, and every highlight holds its lock. The render context's
// highlight memo keeps threads from highlighting the same text twice, so they
// seldom wait here.
class SyntaxRepository {
 public:
  explicit SyntaxRepository(syntax_highlighter::Highlighter& highlighter)
      : highlighter_(highlighter), syntax_set_(syntax_set_of(highlighter_)) {
    ++detail::g_syntax_repositories;
  }

  const SyntaxSet& syntax_set() const { return syntax_set_; }

  // The highlighter, under `mutex`.
  std::mutex mutex;
  syntax_highlighter::Highlighter& highlighter() { return highlighter_; }

 private:
  syntax_highlighter::Highlighter& highlighter_;  // the module's own, never freed
  const SyntaxSet syntax_set_;                    // never changes once built, read without the lock
};

SyntaxRepository& syntax_repository(syntax_highlighter::Highlighter& highlighter) {
  // Never destroyed, as the module's highlighter: threads may highlight
  // until the process ends. The module has one highlighter.
  static SyntaxRepository* const repository = new SyntaxRepository(highlighter);
  return *repository;
}

const SyntaxSet& syntax_set(const SyntaxRepository& repository) {
  return repository.syntax_set();
}

const SyntaxSet& plain_syntax_set() {
  static const SyntaxSet* const set = new SyntaxSet{{{std::string(kPlainText), {"txt"}}}};
  return *set;
}

const Color8* HighlightRuns::color_at(std::uint64_t pos) const {
  if (pos >= text_len) return nullptr;
  auto it = std::upper_bound(runs.begin(), runs.end(), pos,
                             [](std::uint64_t p, const HighlightRun& r) { return p < r.offset; });
  if (it == runs.begin()) return nullptr;
  return &std::prev(it)->color;
}

bool parse_theme(std::string_view json, HighlightTheme& out) {
  auto doc = common::json::parse(json);
  if (!doc || !doc->root().is_object()) return false;
  const common::json::Value& root = doc->root();
  // A member that is not there, or not an object, reads as an empty one.
  auto field = [](const common::json::Value* object, std::string_view key) -> const common::json::Value* {
    return object && object->is_object() ? object->find(key) : nullptr;
  };
  auto text = [](const common::json::Value* v) {
    return v && v->is_string() ? v->str() : std::string_view();
  };
  const std::string_view name = text(field(field(&root, "metadata"), "name"));
  if (name.empty()) return false;
  const common::json::Value* styles = field(&root, "text-styles");
  Color8 normal{0, 0, 0, 255};
  parse_hex_color(text(field(field(styles, "Normal"), "text-color")), normal);
  out.name = std::string(name);
  for (std::size_t i = 0; i < kTextStyleCount; ++i) {
    Color8 c = normal;
    const common::json::Value* color = field(field(styles, kStyleNames[i]), "text-color");
    if (color && color->is_string()) parse_hex_color(color->str(), c);
    out.text_colors[i] = c;
  }
  return true;
}

ThemeSet load_theme_set() {
  ThemeSet set;
  for (std::string_view json : embedded_themes()) {
    HighlightTheme theme;
    if (parse_theme(json, theme)) set.themes.emplace(theme.name, std::move(theme));
  }
  if (set.themes.empty()) fatal("the highlighting theme set is empty");
  return set;
}

const ThemeSet& theme_set() {
  // Never destroyed: threads may highlight until the process ends.
  static const ThemeSet* const themes = new ThemeSet(load_theme_set());
  return *themes;
}

std::size_t find_syntax(const SyntaxSet& set, std::string_view language) {
  const auto& s = set.syntaxes;
  for (std::size_t i = s.size(); i-- > 0;) {
    for (const auto& ext : s[i].extensions) {
      if (ascii_iequal(ext, language)) return i;
    }
  }
  for (std::size_t i = s.size(); i-- > 0;) {
    if (ascii_iequal(s[i].name, language)) return i;
  }
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i].name == kPlainText) return i;
  }
  fatal("the syntax set has no \"Plain Text\"");
}

const HighlightTheme& find_theme(const ThemeSet& set, std::string_view name) {
  auto it = set.themes.find(std::string(name));
  if (it != set.themes.end()) return it->second;
  it = set.themes.find(std::string(kDefaultTheme));
  if (it != set.themes.end()) return it->second;
  if (set.themes.empty()) fatal("the highlighting theme set is empty");
  return set.themes.begin()->second;
}

void prepare_highlighting(SyntaxRepository& owner, std::string_view language) {
  const SyntaxEntry& syntax = owner.syntax_set().syntaxes[find_syntax(owner.syntax_set(), language)];
  (void)theme_set();
  if (syntax.name == kPlainText) return;
  std::lock_guard lock(owner.mutex);
  // A definition loads when it first highlights a line.
  std::vector<syntax_highlighter::Piece> pieces;
  owner.highlighter().begin(syntax.name);
  owner.highlighter().next_line(u" ", pieces);
}

HighlightRuns highlight_code(SyntaxRepository* repository, std::string_view text, std::string_view language,
                             std::string_view theme_name) {
  const SyntaxSet& syntaxes = repository ? repository->syntax_set() : plain_syntax_set();
  const SyntaxEntry& syntax = syntaxes.syntaxes[find_syntax(syntaxes, language)];
  const HighlightTheme& theme = find_theme(theme_set(), theme_name);
  const Color8 normal = theme.text_colors[0];

  HighlightRuns out;
  out.text_len = text.size();
  if (text.empty()) return out;

  if (syntax.name == kPlainText) {
    for_each_line(text, [&](std::size_t start, std::string_view) { out.runs.push_back({start, normal}); });
    return out;
  }

  SyntaxRepository& owner = *repository;
  std::lock_guard lock(owner.mutex);
  syntax_highlighter::Highlighter& highlighter = owner.highlighter();
  highlighter.begin(syntax.name);
  std::vector<syntax_highlighter::Piece> pieces;
  Utf16Line line16;
  for_each_line(text, [&](std::size_t start, std::string_view line) {
    std::string_view content = line;
    if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
    line16.assign(content);
    highlighter.next_line(line16.text, pieces);

    const std::size_t units = static_cast<std::size_t>(line16.text.size());
    std::size_t cursor = 0;  // in UTF-16 units
    std::size_t first_run = out.runs.size();
    Color8 last_color = normal;
    for (const syntax_highlighter::Piece& p : pieces) {
      Color8 color =
          p.style >= 0 ? theme.text_colors[static_cast<std::size_t>(p.style) % kTextStyleCount] : normal;
      last_color = color;
      std::size_t b = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(p.offset, 0)), cursor, units);
      std::size_t e = std::clamp<std::size_t>(b + static_cast<std::size_t>(std::max(p.length, 0)), b, units);
      if (e == b) continue;
      if (b > cursor) out.runs.push_back({start + line16.byte_at[cursor], normal});
      std::uint64_t off = start + line16.byte_at[b];
      // Code units inside one code point map to the same byte; keep offsets strictly increasing.
      if (!out.runs.empty() && out.runs.size() > first_run && out.runs.back().offset == off) {
        out.runs.back().color = color;
      } else {
        out.runs.push_back({off, color});
      }
      cursor = e;
    }
    if (out.runs.size() == first_run) {
      out.runs.push_back({start, last_color});
    } else if (cursor < units) {
      out.runs.push_back({start + line16.byte_at[cursor], normal});
    }
  });
  return out;
}

}  // namespace renderer_core
