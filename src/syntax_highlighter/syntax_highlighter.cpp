// The syntax highlighter module (syntax_highlighter.hpp) on
// KSyntaxHighlighting.

#include "syntax_highlighter/syntax_highlighter.hpp"

#include <KSyntaxHighlighting/AbstractHighlighter>
#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Format>
#include <KSyntaxHighlighting/Repository>
#include <KSyntaxHighlighting/State>
#include <QString>
#include <algorithm>
#include <unordered_map>

namespace syntax_highlighter {

namespace {

namespace ksh = KSyntaxHighlighting;

// Turns the library's format callbacks for one line into Pieces; it writes through `pieces`, which
// next_line sets just before highlighting and clears just after.
class Collector final : public ksh::AbstractHighlighter {
 public:
  std::vector<Piece>* pieces = nullptr;
  ksh::State highlight(QStringView line, const ksh::State& state) { return highlightLine(line, state); }

 protected:
  void applyFormat(int offset, int length, const ksh::Format& format) override {
    // Offsets and lengths are in the line's UTF-16 units; an invalid format gets style -1, a valid
    // one its text style number.
    pieces->push_back({offset, length, format.isValid() ? static_cast<int>(format.textStyle()) : -1});
  }
};

class KshHighlighter final : public Highlighter {
 public:
  std::vector<Syntax> syntaxes() override {
    std::vector<ksh::Definition> usable;
    for (const auto& d : repo_.definitions()) {
      if (d.isValid() && !d.isHidden()) usable.push_back(d);
    }
    // Definitions with equal priority fall back to name order, so the list does not follow the
    // repository's own order.
    std::stable_sort(usable.begin(), usable.end(), [](const ksh::Definition& a, const ksh::Definition& b) {
      if (a.priority() != b.priority()) return a.priority() < b.priority();
      return a.name() < b.name();
    });
    std::vector<Syntax> out;
    for (const auto& d : usable) {
      Syntax s;
      s.name = d.name().toStdString();
      // Plain Text is dropped here, after its name is known, so its patterns are never read.
      if (s.name == "Plain Text") continue;
      for (const QString& pattern : d.extensions()) {
        // Only plain "*.ext" patterns are kept: "*.cpp" gives "cpp", while "*.h*" or "Makefile"
        // are skipped.
        if (!pattern.startsWith(QStringLiteral("*."))) continue;
        QString ext = pattern.mid(2);
        if (ext.isEmpty() || ext.contains('*') || ext.contains('?') || ext.contains('[')) continue;
        s.extensions.push_back(ext.toStdString());
      }
      out.push_back(std::move(s));
    }
    return out;
  }

  void begin(const std::string& syntax_name) override {
    collector_.setDefinition(definition(syntax_name));
    // A fresh state keeps the previous text's open contexts from reaching this one.
    state_ = ksh::State();
  }

  void next_line(std::u16string_view line, std::vector<Piece>& pieces) override {
    pieces.clear();
    collector_.pieces = &pieces;
    // The returned state feeds the next call, so lines must come in order after one begin.
    state_ = collector_.highlight(QStringView(line.data(), static_cast<qsizetype>(line.size())), state_);
    collector_.pieces = nullptr;
  }

 private:
  // Definitions load lazily, with those they include; each is kept once
  // asked for.
  ksh::Definition definition(const std::string& name) {
    auto it = definitions_.find(name);
    if (it != definitions_.end()) return it->second;
    auto def = repo_.definitionForName(QString::fromStdString(name));
    // The result is cached whatever it is, so a name is looked up in the repository once.
    definitions_.emplace(name, def);
    return def;
  }

  ksh::Repository repo_;
  // One collector and one state serve every text, which is why uses must not overlap.
  Collector collector_;
  ksh::State state_;
  std::unordered_map<std::string, ksh::Definition> definitions_;
};

}  // namespace

}  // namespace syntax_highlighter

namespace {

syntax_highlighter::Highlighter* the_highlighter() {
  // Never destroyed: its user may highlight until the process ends.
  static syntax_highlighter::Highlighter* const highlighter = new syntax_highlighter::KshHighlighter();
  return highlighter;
}

}  // namespace

QM_MODULE_ENTRY(syntax_highlighter::kModule, the_highlighter())
