#include "renderer_core/highlight/highlight.hpp"

#include <KSyntaxHighlighting/AbstractHighlighter>
#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Format>
#include <KSyntaxHighlighting/Repository>
#include <KSyntaxHighlighting/State>
#include <KSyntaxHighlighting/Theme>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "common/utf8.hpp"
#include "renderer_core/highlight/embedded_themes.hpp"
#include "renderer_core/resources.hpp"

namespace renderer_core {

namespace ksh = KSyntaxHighlighting;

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
  QString text;
  std::vector<std::uint32_t> byte_at;  // size text.size() + 1, relative to the line

  void assign(std::string_view bytes) {
    text.clear();
    byte_at.clear();
    text.reserve(static_cast<int>(bytes.size()));
    std::size_t i = 0;
    while (i < bytes.size()) {
      const std::size_t at = i;
      const char32_t cp = common::next_code_point(bytes, i);
      if (cp >= 0x10000) {
        text.append(QChar(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10))));
        text.append(QChar(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF))));
        byte_at.push_back(static_cast<std::uint32_t>(at));
        byte_at.push_back(static_cast<std::uint32_t>(at));
      } else {
        text.append(QChar(static_cast<char16_t>(cp)));
        byte_at.push_back(static_cast<std::uint32_t>(at));
      }
    }
    byte_at.push_back(static_cast<std::uint32_t>(bytes.size()));
  }
};

struct Piece {
  int offset, length;
  ksh::Format format;
};

class Collector final : public ksh::AbstractHighlighter {
 public:
  std::vector<Piece> pieces;
  ksh::State highlight(QStringView line, const ksh::State& state) { return highlightLine(line, state); }

 protected:
  void applyFormat(int offset, int length, const ksh::Format& format) override {
    pieces.push_back({offset, length, format});
  }
};

// The process's one syntax repository. Loading KSyntaxHighlighting's
// repository costs more than highlighting a page of code, and neither it
// nor its definitions (which load lazily, with those they include) may be
// used from two threads at once. So highlighting has a single owner: the
// repository is loaded once, when a run first highlights, and every
// highlight holds its lock. Text drawing's process-wide memo keeps threads
// from highlighting the same text twice, so they seldom wait here.
class SyntaxRepository {
 public:
  static SyntaxRepository& get() {
    // Never destroyed: threads may highlight until the process ends.
    static SyntaxRepository* repository = new SyntaxRepository();
    return *repository;
  }

  const SyntaxSet& syntax_set() const { return syntax_set_; }

  // The rest under `mutex`.
  std::mutex mutex;
  Collector collector;
  ksh::Definition definition(const std::string& name) {
    auto it = definitions_.find(name);
    if (it != definitions_.end()) return it->second;
    auto def = repo_.definitionForName(QString::fromStdString(name));
    definitions_.emplace(name, def);
    return def;
  }

 private:
  SyntaxRepository() : syntax_set_(syntax_set_of(repo_)) { ++detail::g_syntax_repositories; }

  static SyntaxSet syntax_set_of(const ksh::Repository& repo);

  ksh::Repository repo_;
  const SyntaxSet syntax_set_;  // never changes once built, read without the lock
  std::unordered_map<std::string, ksh::Definition> definitions_;
};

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

const Color8* HighlightRuns::color_at(std::uint64_t pos) const {
  if (pos >= text_len) return nullptr;
  auto it = std::upper_bound(runs.begin(), runs.end(), pos,
                             [](std::uint64_t p, const HighlightRun& r) { return p < r.offset; });
  if (it == runs.begin()) return nullptr;
  return &std::prev(it)->color;
}

namespace detail {
std::atomic<std::uint64_t> g_syntax_repositories{0};
}  // namespace detail

SyntaxSet SyntaxRepository::syntax_set_of(const ksh::Repository& repo) {
  SyntaxSet set;
  set.syntaxes.push_back({std::string(kPlainText), {"txt"}});
  auto defs = repo.definitions();
  std::vector<ksh::Definition> usable;
  for (const auto& d : defs) {
    if (d.isValid() && !d.isHidden()) usable.push_back(d);
  }
  std::stable_sort(usable.begin(), usable.end(), [](const ksh::Definition& a, const ksh::Definition& b) {
    if (a.priority() != b.priority()) return a.priority() < b.priority();
    return a.name() < b.name();
  });
  for (const auto& d : usable) {
    SyntaxEntry e;
    e.name = d.name().toStdString();
    if (e.name == kPlainText) continue;
    for (const QString& pattern : d.extensions()) {
      if (!pattern.startsWith(QStringLiteral("*."))) continue;
      QString ext = pattern.mid(2);
      if (ext.isEmpty() || ext.contains('*') || ext.contains('?') || ext.contains('[')) continue;
      e.extensions.push_back(ext.toStdString());
    }
    set.syntaxes.push_back(std::move(e));
  }
  return set;
}

const SyntaxSet& builtin_syntax_set() {
  return SyntaxRepository::get().syntax_set();
}

bool parse_theme(std::string_view json, HighlightTheme& out) {
  QJsonParseError err{};
  auto doc = QJsonDocument::fromJson(QByteArray(json.data(), static_cast<int>(json.size())), &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject()) return false;
  QJsonObject root = doc.object();
  QString name = root.value("metadata").toObject().value("name").toString();
  if (name.isEmpty()) return false;
  QJsonObject styles = root.value("text-styles").toObject();
  Color8 normal{0, 0, 0, 255};
  parse_hex_color(styles.value("Normal").toObject().value("text-color").toString().toStdString(), normal);
  out.name = name.toStdString();
  for (std::size_t i = 0; i < kTextStyleCount; ++i) {
    Color8 c = normal;
    auto v = styles.value(kStyleNames[i]).toObject().value("text-color");
    if (v.isString()) parse_hex_color(v.toString().toStdString(), c);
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

HighlightRuns highlight_code(std::string_view text, std::string_view language, std::string_view theme_name) {
  const Resources& res = Resources::get();
  const SyntaxEntry& syntax = res.syntax_set().syntaxes[find_syntax(res.syntax_set(), language)];
  const HighlightTheme& theme = find_theme(res.theme_set(), theme_name);
  const Color8 normal = theme.text_colors[0];

  HighlightRuns out;
  out.text_len = text.size();
  if (text.empty()) return out;

  if (syntax.name == kPlainText) {
    for_each_line(text, [&](std::size_t start, std::string_view) { out.runs.push_back({start, normal}); });
    return out;
  }

  SyntaxRepository& owner = SyntaxRepository::get();
  std::lock_guard lock(owner.mutex);
  Collector& collector = owner.collector;
  collector.setDefinition(owner.definition(syntax.name));
  ksh::State state;
  Utf16Line line16;
  for_each_line(text, [&](std::size_t start, std::string_view line) {
    std::string_view content = line;
    if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
    line16.assign(content);
    collector.pieces.clear();
    state = collector.highlight(QStringView(line16.text), state);

    const std::size_t units = static_cast<std::size_t>(line16.text.size());
    std::size_t cursor = 0;  // in UTF-16 units
    std::size_t first_run = out.runs.size();
    Color8 last_color = normal;
    for (const Piece& p : collector.pieces) {
      Color8 color = p.format.isValid()
                         ? theme.text_colors[static_cast<std::size_t>(p.format.textStyle()) % kTextStyleCount]
                         : normal;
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
