/*
 * Tests the logger's line format, its colours, its filter syntax, the skipping of arguments for
 * disabled events, and the options read from environment variables. LogCapture installs the logger
 * globally with a temporary file as output. On destruction it reinstalls it with an off filter on
 * stdout, so no test leaves logging on. A capture must stay alive until text() has been read. The
 * filter tests call set_filter against whatever was installed last.
 */
#include "common/log.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <regex>
#include <string>

namespace {

using common::log::Level;

// Captures the lines written by the logger.
class LogCapture {
 public:
  // Each capture replaces the global logger setup, so the colour test scopes its two captures one
  // after the other.
  explicit LogCapture(std::string filter, bool color = false) {
    file_ = std::tmpfile();
    common::log::install({.filter = std::move(filter), .color = color, .output = file_});
  }
  // The output is switched away from file_ before fclose, so no later event writes to the closed
  // stream.
  ~LogCapture() {
    common::log::install({.filter = "off", .color = false, .output = stdout});
    std::fclose(file_);
  }
  // Flushes so buffered lines reach the file, then rewinds and reads it whole; calling it twice
  // gives the full text both times.
  std::string text() {
    std::fflush(file_);
    std::string out;
    std::rewind(file_);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    return out;
  }

 private:
  std::FILE* file_;
};

std::string strip_ansi(const std::string& s) {
  return std::regex_replace(s, std::regex("\x1b\\[[0-9;]*m"), "");
}

// The UTC timestamp with microseconds is 27 characters, for example 2024-01-01T00:00:00.000000Z.
// With the space after it that makes 28, which is why the colour test compares from offset 28.
const std::string kStamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)";

// Spans open in the inner block prefix the event as name{fields}, outermost first and joined by
// colons; once the block closes they no longer appear. Level names are right-aligned to five
// characters, hence two spaces before WARN and INFO. debug_field quotes and escapes its value,
// while field writes it bare (path=a b).
TEST(LogFormat, OneLineWithSpansTargetMessageAndFields) {
  LogCapture log("trace");
  {
    QM_SPAN(frame, Level::Debug, "engine::eval", "frame", common::log::field("frame", 3));
    QM_SPAN(node, Level::Trace, "engine::eval", "node.eval");
    QM_DEBUG("server", "serving project", common::log::debug_field("directory", "C:\\proj \"x\""),
             common::log::field("ok", true), common::log::field("ratio", 0.5));
  }
  QM_WARN("server::service", "listening at http://localhost:3000/");
  QM_INFO("renderer_core::resources", "plain", common::log::field("path", "a b"));
  const std::string text = log.text();
  const std::regex expected(
      "^" + kStamp +
      R"( DEBUG frame\{frame=3\}:node\.eval: server: serving project directory="C:\\\\proj \\"x\\"" ok=true ratio=0\.5)"
      "\n" +
      kStamp +
      R"(  WARN server::service: listening at http://localhost:3000/)"
      "\n" +
      kStamp +
      R"(  INFO renderer_core::resources: plain path=a b)"
      "\n$");
  // regex_match must cover the whole text, so the anchors also prove that no extra lines were
  // written.
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST(LogFormat, ColourWrapsThePiecesAndNothingElse) {
  std::string coloured, plain;
  {
    LogCapture log("debug", true);
    QM_SPAN(s, Level::Debug, "engine::eval", "frame", common::log::field("frame", 1));
    QM_DEBUG("engine::eval", "msg", common::log::field("a", 1));
    coloured = log.text();
  }
  {
    LogCapture log("debug", false);
    QM_SPAN(s, Level::Debug, "engine::eval", "frame", common::log::field("frame", 1));
    QM_DEBUG("engine::eval", "msg", common::log::field("a", 1));
    plain = log.text();
  }
  // Colour code 34 wraps the level name and is followed by a reset.
  EXPECT_NE(coloured.find("\x1b[34mDEBUG\x1b[0m"), std::string::npos) << coloured;
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  // Same line once the styles are removed (time stamps aside).
  EXPECT_EQ(strip_ansi(coloured).substr(28), plain.substr(28));
}

TEST(LogFormat, DebugFieldEscapesEverythingThatCouldBreakTheLine) {
  EXPECT_EQ(common::log::debug_field("p", "a\\b").value, R"("a\\b")");
  EXPECT_EQ(common::log::debug_field("p", "q\"").value, R"("q\"")");
  EXPECT_EQ(common::log::debug_field("p", "l1\nl2\r\t").value, R"("l1\nl2\r\t")");
  EXPECT_EQ(common::log::debug_field("p", std::string("\x1b[31m\0", 6)).value, R"("\u{1b}[31m\0")");
  EXPECT_EQ(common::log::debug_field("p", "caf\xc3\xa9 \xff").value, "\"caf\xc3\xa9 \\xff\"");
}

// A bare level applies to every target. target=level applies to that target and the ones under it
// after ::, so engine matches engine::eval but not engines. A bare target enables trace for it.
// Level names ignore case, spaces around parts are ignored, and an empty filter or off enables
// nothing.
TEST(LogFilter, DirectivesSelectByTargetAndLevel) {
  struct Case {
    const char* filter;
    Level level;
    const char* target;
    bool enabled;
  };
  const Case cases[] = {
      {"debug", Level::Debug, "server", true},
      {"debug", Level::Trace, "engine::eval", false},
      {"info", Level::Debug, "server", false},
      {"info", Level::Warn, "server", true},
      {"INFO", Level::Info, "server", true},
      {"info,engine::eval=trace", Level::Trace, "engine::eval", true},
      {"info,engine::eval=trace", Level::Debug, "engine::avalue", false},
      {"engine=trace", Level::Trace, "engine::eval", true},
      {"engine=trace", Level::Trace, "engines", false},
      {"engine=trace", Level::Warn, "server", false},
      {"engine", Level::Trace, "engine::avalue", true},
      {"trace,server=off", Level::Warn, "server::service", false},
      {"server=warn,server=debug", Level::Debug, "server", true},
      {" info , server = debug ", Level::Debug, "server", true},
      {"off", Level::Warn, "server", false},
      {"", Level::Warn, "server", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    ASSERT_TRUE(common::log::set_filter(c.filter));
    // may_log checks the level alone and enabled adds the target; both must hold for the event to
    // be counted as shown.
    EXPECT_EQ(common::log::may_log(c.level) && common::log::enabled(c.level, c.target), c.enabled)
        << c.target;
  }
  // Each bad filter is rejected, and the warn filter set before it stays in force, which Info
  // remaining off shows.
  for (const char* bad : {"engine=loud", "=info", "a=b=c", "info;debug", "engine eval=info"}) {
    SCOPED_TRACE(bad);
    ASSERT_TRUE(common::log::set_filter("warn"));
    EXPECT_FALSE(common::log::set_filter(bad));
    EXPECT_FALSE(common::log::may_log(Level::Info));  // unchanged
  }
}

// At install a malformed filter falls back to debug: the debug event is shown and the trace one is
// not.
TEST(LogFilter, MalformedFilterFallsBackToDebug) {
  LogCapture log("engine=loud");
  QM_DEBUG("server", "shown");
  QM_TRACE("server", "hidden");
  const std::string text = log.text();
  EXPECT_NE(text.find("shown"), std::string::npos);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
}

// The macros test the level before building their arguments, so the counting lambda runs only for
// the info event. The span's fields are skipped the same way.
TEST(LogFilter, DisabledEventsDoNotEvaluateTheirArguments) {
  LogCapture log("info");
  int evaluated = 0;
  auto costly = [&] {
    ++evaluated;
    return 1;
  };
  QM_TRACE("engine::eval", "x", common::log::field("v", costly()));
  QM_DEBUG("engine::eval", "x", common::log::field("v", costly()));
  QM_SPAN(span, Level::Trace, "engine::eval", "node.eval", common::log::field("v", costly()));
  EXPECT_FALSE(span.active());
  EXPECT_EQ(evaluated, 0);
  QM_INFO("engine::eval", "x", common::log::field("v", costly()));
  EXPECT_EQ(evaluated, 1);
}

class LogEnv : public ::testing::Test {
 protected:
  // Runs even when an assertion fails, so neither variable leaks into later tests.
  void TearDown() override {
    unsetenv("QUILLMOTE_LOG");
    unsetenv("NO_COLOR");
  }
};

// Unset variables give filter debug with colour on, and a non-empty NO_COLOR turns colour off. An
// empty log variable is kept as an empty filter that enables nothing. Values that are not valid
// UTF-8 count as unset.
TEST_F(LogEnv, FilterAndColourFromTheEnvironment) {
  unsetenv("QUILLMOTE_LOG");
  unsetenv("NO_COLOR");
  auto o = common::log::options_from_env();
  EXPECT_EQ(o.filter, "debug");
  EXPECT_TRUE(o.color);

  setenv("QUILLMOTE_LOG", "info,engine=trace", 1);
  setenv("NO_COLOR", "1", 1);
  o = common::log::options_from_env();
  EXPECT_EQ(o.filter, "info,engine=trace");
  EXPECT_FALSE(o.color);

  setenv("QUILLMOTE_LOG", "", 1);  // set but empty: a filter without directives
  setenv("NO_COLOR", "", 1);       // set but empty: colours stay on
  o = common::log::options_from_env();
  EXPECT_EQ(o.filter, "");
  EXPECT_TRUE(o.color);

  setenv("QUILLMOTE_LOG", "in\xff", 1);  // not text: the default
  setenv("NO_COLOR", "\xff", 1);         // not text: colours stay on
  o = common::log::options_from_env();
  EXPECT_EQ(o.filter, "debug");
  EXPECT_TRUE(o.color);
}

}  // namespace
