#pragma once
// The syntax highlighter that code highlighting (renderer_core/highlight)
// runs on: KSyntaxHighlighting's definitions behind a small interface of our
// own, built as a module (quillmote-syntax.so, beside the executable) that
// renderer_core opens when a run first highlights. KSyntaxHighlighting needs
// Qt (Core, Gui and Network, and through them GL and Kerberos): kept out of
// the executable, none of it is loaded by a run that highlights nothing.
//
// The module and the executable are built together by one compiler, so the
// interface is C++; the version guards against a module of another build.

#include <string>
#include <string_view>
#include <vector>

#include "platform/modules.hpp"

namespace syntax_highlighter {

inline constexpr platform::ModuleInterface kModule{
    .what = "syntax highlighting", .file = "quillmote-syntax.so", .version = 2};

struct Syntax {
  std::string name;
  std::vector<std::string> extensions;  // the plain "*.ext" patterns, without "*."
};

// One piece of a line as the highlighter styled it, in UTF-16 code units of
// the line.
struct Piece {
  int offset = 0;
  int length = 0;
  int style = -1;  // KSyntaxHighlighting's text style ("Normal" is 0); -1 without a valid format
};

// The module's one object (platform/modules.hpp). Not safe for two threads
// at once: the caller serialises every use.
class Highlighter {
 public:
  virtual ~Highlighter() = default;
  // Every selectable definition but "Plain Text", in ascending priority, then
  // name: the last one listing an extension is the one the library prefers.
  virtual std::vector<Syntax> syntaxes() = 0;
  // Starts a text in the syntax of that name: the parser state starts afresh.
  virtual void begin(const std::string& syntax_name) = 0;
  // Highlights the text's next line (without its line feed), carrying the
  // parser state on from the line before, and replaces `pieces` with its
  // pieces in order.
  virtual void next_line(std::u16string_view line, std::vector<Piece>& pieces) = 0;
};

}  // namespace syntax_highlighter
