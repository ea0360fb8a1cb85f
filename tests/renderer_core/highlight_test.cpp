/*
 * Tests syntax lookup, theme lookup and parsing, and highlight_code, which turns text into colour
 * runs keyed by byte offset. The helpers at the top go through the test syntax repository and the
 * built-in theme set, so each test compares against the same tables highlight_code reads. The last
 * two tests run highlight_code on several threads at once and check that the results match a
 * single-threaded call and that the process builds only one syntax repository.
 */
#include "renderer_core/highlight/highlight.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/render_context.hpp"
#include "text_fixtures.hpp"

namespace {

using namespace renderer_core;

// Every lookup goes through the shared test repository, so the set seen here is the one
// highlight_code itself uses.
const SyntaxSet& syntaxes() {
  return syntax_set(*qm_test::syntax_repository());
}

// find_syntax returns an index into syntaxes, which is used directly; an unknown language gives
// index 0, which BuiltInSet shows is Plain Text.
std::string syntax_name(std::string_view language) {
  return syntaxes().syntaxes[find_syntax(syntaxes(), language)].name;
}

const HighlightTheme& theme(std::string_view name) {
  return find_theme(renderer_core::theme_set(), name);
}

// Matching ignores case. "alpha" equals Beta's extension and Alpha's name, and the extension wins.
// "Shared" matches an extension of both Alpha and Beta, and the later entry wins, just as "Gamma"
// picks the later of two equal names. An empty or unknown language falls back to the first entry.
TEST(FindSyntax, ExtensionBeforeNameAndLastBeforeFirst) {
  const SyntaxSet set{{{"Plain Text", {"txt"}},
                       {"Alpha", {"al", "shared"}},
                       {"Beta", {"alpha", "SHARED"}},
                       {"Gamma", {"gm"}},
                       {"gamma", {}}}};
  struct Case {
    const char* language;
    const char* syntax;
  };
  const Case cases[] = {
      {"al", "Alpha"},    {"AL", "Alpha"},    {"alpha", "Beta"},  // an extension beats a name
      {"Shared", "Beta"}, {"Gamma", "gamma"}, {"GM", "Gamma"},    // last to first
      {"beta", "Beta"},   {"", "Plain Text"}, {"nothing", "Plain Text"}, {"TXT", "Plain Text"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(set.syntaxes[find_syntax(set, c.language)].name, c.syntax) << c.language;
}

TEST(FindSyntax, BuiltInSet) {
  EXPECT_EQ(syntaxes().syntaxes.front().name, "Plain Text");
  for (const char* lang : {"py", "PY", "Python", "python"}) EXPECT_EQ(syntax_name(lang), "Python") << lang;
  EXPECT_EQ(syntax_name("json"), "JSON");
  EXPECT_EQ(syntax_name("rs"), "Rust");
  EXPECT_EQ(syntax_name("no-such-language"), "Plain Text");
}

TEST(FindTheme, ExactNameElseInspiredGitHub) {
  const auto& themes = renderer_core::theme_set().themes;
  std::vector<std::string> names;
  // Themes are held in a map, so names come out sorted by byte value, with uppercase before
  // lowercase.
  for (const auto& [name, t] : themes) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"InspiredGitHub", "Solarized (dark)", "Solarized (light)",
                                             "base16-eighties.dark", "base16-mocha.dark", "base16-ocean.dark",
                                             "base16-ocean.light"}));
  EXPECT_EQ(theme("Solarized (dark)").name, "Solarized (dark)");
  // Theme lookup is case-sensitive, and a miss falls back to InspiredGitHub.
  EXPECT_EQ(theme("solarized (dark)").name, "InspiredGitHub");
  EXPECT_EQ(theme("").name, "InspiredGitHub");

  // Without InspiredGitHub the fallback is the first theme in key order, "a" here, not the first
  // one inserted.
  ThemeSet no_default;
  no_default.themes["b"].name = "b";
  no_default.themes["a"].name = "a";
  EXPECT_EQ(find_theme(no_default, "x").name, "a");
}

TEST(ParseTheme, ReadsTextStylesWithNormalAsDefault) {
  HighlightTheme t;
  ASSERT_TRUE(parse_theme(R"({"metadata": {"name": "T"},
      "text-styles": {"Normal": {"text-color": "#102030"}, "Keyword": {"text-color": "#80ff0000"}}})",
                          t));
  EXPECT_EQ(t.name, "T");
  EXPECT_EQ(t.text_colors[0], (Color8{0x10, 0x20, 0x30, 255}));
  // An eight-digit colour puts alpha first, so #80ff0000 reads as alpha 0x80 and red 0xff.
  EXPECT_EQ(t.text_colors[1], (Color8{255, 0, 0, 0x80}));
  EXPECT_EQ(t.text_colors[12], t.text_colors[0]);  // String, unset
  EXPECT_FALSE(parse_theme("{", t));
}

// Checks the invariants of any run list: text_len matches the text, offsets strictly increase, and
// each line start has a run. A trailing line feed moves start to text.size(), which ends the scan,
// so no run is required after it.
void expect_well_formed(const HighlightRuns& r, std::string_view text) {
  EXPECT_EQ(r.text_len, text.size());
  for (std::size_t i = 1; i < r.runs.size(); ++i) EXPECT_LT(r.runs[i - 1].offset, r.runs[i].offset);
  // Every line begins a run.
  for (std::size_t start = 0; start < text.size();) {
    bool found = false;
    for (const auto& run : r.runs) found = found || run.offset == start;
    EXPECT_TRUE(found) << "line at " << start;
    std::size_t lf = text.find('\n', start);
    start = lf == std::string_view::npos ? text.size() : lf + 1;
  }
}

TEST(HighlightCode, PlainTextGivesOneRunPerLine) {
  const Color8 normal = theme("InspiredGitHub").text_colors[0];
  struct Case {
    std::string text;
    std::vector<std::uint64_t> offsets;
  };
  // Only '\n' splits lines, so "a\r\nb" keeps the carriage return in the first line and its runs
  // start at 0 and 3; "ab\n" gives one run, and empty text gives none.
  const Case cases[] = {
      {"", {}}, {"ab\ncd", {0, 3}}, {"ab\n", {0}}, {"\n\nx", {0, 1, 2}}, {"a\r\nb", {0, 3}}};
  for (const auto& c : cases) {
    HighlightRuns r = highlight_code(qm_test::syntax_repository(), c.text, "", "InspiredGitHub");
    std::vector<std::uint64_t> offsets;
    for (const auto& run : r.runs) {
      offsets.push_back(run.offset);
      EXPECT_EQ(run.color, normal);
    }
    EXPECT_EQ(offsets, c.offsets) << c.text;
    EXPECT_EQ(r.text_len, c.text.size());
  }
}

TEST(HighlightCode, PythonRunsFollowTokensAcrossLines) {
  const HighlightTheme& sol = theme("Solarized (dark)");
  const std::string text = "def f(x):\n    return 'é' + 1\n";
  HighlightRuns r = highlight_code(qm_test::syntax_repository(), text, "py", "Solarized (dark)");
  expect_well_formed(r, text);
  ASSERT_FALSE(r.runs.empty());
  EXPECT_EQ(r.runs[0].offset, 0u);
  EXPECT_EQ(r.runs[0].color, sol.text_colors[1]);  // "def": a keyword
  // Offsets are byte offsets, so the positions found here index straight into runs.
  const std::size_t quote = text.find('\'');
  ASSERT_NE(r.color_at(quote), nullptr);
  EXPECT_EQ(*r.color_at(quote), sol.text_colors[12]);           // the string
  EXPECT_EQ(*r.color_at(quote + 2), sol.text_colors[12]);       // 'é' is two bytes
  EXPECT_EQ(*r.color_at(text.find('1')), sol.text_colors[17]);  // a decimal
  // The line feed lies in the first line's last run.
  EXPECT_EQ(r.color_at(9), r.color_at(8));
  EXPECT_EQ(r.color_at(text.size()), nullptr);
}

TEST(HighlightCode, StateCarriesAcrossLines) {
  const HighlightTheme& gh = theme("InspiredGitHub");
  const std::string text = "x = '''one\ntwo'''\ny";
  HighlightRuns r = highlight_code(qm_test::syntax_repository(), text, "Python", "InspiredGitHub");
  expect_well_formed(r, text);
  // "two" lies inside the triple-quoted string opened on the line before.
  ASSERT_NE(r.color_at(text.find("two")), nullptr);
  // Coloured like the opening line, and not in the Normal colour, which shows that parser state
  // survived the line break.
  EXPECT_NE(*r.color_at(text.find("two")), gh.text_colors[0]);
  EXPECT_EQ(*r.color_at(text.find("two")), *r.color_at(text.find("one")));
}

}  // namespace

namespace {

// Every thread highlights with its own parser state; results do not depend
// on which thread asks or how many ask at once.
TEST(HighlightCode, ThreadsAgree) {
  const std::string text = "def f(x):\n    return [i * 2 for i in range(x)]  # twice\n";
  const auto expected =
      renderer_core::highlight_code(qm_test::syntax_repository(), text, "py", "base16-ocean.dark");
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        auto got =
            renderer_core::highlight_code(qm_test::syntax_repository(), text, "py", "base16-ocean.dark");
        // 4 threads times 20 calls give 80 comparisons with the single-threaded result, and any
        // difference in runs or length is counted.
        if (got.runs != expected.runs || got.text_len != expected.text_len) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// Threads that highlight for the first time, all at once and each in a
// language of its own, share the process's one syntax repository (loading
// one costs more than highlighting a page) and get what one thread alone
// gets.
TEST(HighlightCode, OneSyntaxRepositoryServesEveryThread) {
  struct Case {
    const char* language;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"py", "def f(x):\n    return x  # one\n"},   {"cpp", "int f(int x) { return x; }  // two\n"},
      {"json", "{\"a\": [1, 2.5, true]}\n"},        {"xml", "<a b=\"c\"><!-- d --></a>\n"},
      {"sh", "for f in *; do echo \"$f\"; done\n"}, {"rs", "fn f(x: u8) -> u8 { x } // six\n"},
      {"yaml", "key: [1, two]  # seven\n"},         {"md", "# Title\n\n*eight*\n"},
  };
  std::vector<renderer_core::HighlightRuns> got(cases.size());
  std::atomic<std::size_t> ready{0};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    threads.emplace_back([&, i] {
      // Each thread spins until all have started, so their first highlight calls overlap as
      // closely as possible.
      ++ready;
      while (ready.load() < cases.size()) std::this_thread::yield();
      got[i] = renderer_core::highlight_code(qm_test::syntax_repository(), cases[i].text, cases[i].language,
                                             "InspiredGitHub");
    });
  }
  for (auto& th : threads) th.join();
  // The count of repositories ever created must still read 1 after eight overlapping first uses.
  EXPECT_EQ(renderer_core::detail::g_syntax_repositories.load(), 1u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].language);
    const auto alone = renderer_core::highlight_code(qm_test::syntax_repository(), cases[i].text,
                                                     cases[i].language, "InspiredGitHub");
    // Requiring more than one run keeps the comparison from passing on trivially small output.
    EXPECT_GT(alone.runs.size(), 1u);
    EXPECT_EQ(got[i].runs, alone.runs);
    EXPECT_EQ(got[i].text_len, alone.text_len);
  }
}

}  // namespace
