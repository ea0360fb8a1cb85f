// The values the command line produces: defaults, lists, numbers and the two
// value parsers.

#include "server/cli/cli.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using server::Args;
using server::FontAlias;
using server::ParseExit;
using server::TargetResolution;
namespace cli = server::cli;

// Prepends a program name, runs Args::try_parse and returns the subcommand alternative T. On a
// ParseExit, or when another subcommand was chosen, it records a non-fatal failure and returns a
// value-initialized T, so the rest of the test still runs.
template <class T>
T parse_as(std::vector<std::string> args) {
  // The first element stands in the argv position of the program name, so the subcommand and its
  // arguments follow it as they would on a real command line.
  args.insert(args.begin(), "quillmote");
  auto outcome = Args::try_parse(args);
  if (auto* exit = std::get_if<ParseExit>(&outcome)) {
    ADD_FAILURE() << exit->text;
    return T{};
  }
  // Because the ParseExit case has already returned, the outcome must hold Args here, so std::get
  // cannot throw.
  const auto* value = std::get_if<T>(&std::get<Args>(outcome).subcommand);
  if (!value) {
    ADD_FAILURE() << "wrong subcommand";
    return T{};
  }
  return *value;
}

// The mirror of parse_as: returns the ParseExit that parsing ended with. If parsing succeeded
// instead, it records a failure and returns a default ParseExit.
ParseExit parse_failure(std::vector<std::string> args) {
  args.insert(args.begin(), "quillmote");
  auto outcome = Args::try_parse(args);
  if (auto* exit = std::get_if<ParseExit>(&outcome)) return *exit;
  ADD_FAILURE() << "parsed";
  return {};
}

// Covers the defaults (port 3000, no token) and each spelling of a value: separate, "--name=value"
// and attached short "-p8080". It also checks an option placed after the positional, and both ends
// of the port range, 0 and 65535.
TEST(CliValues, OpenDefaultsAndForms) {
  auto plain = parse_as<cli::Open>({"open", "proj"});
  EXPECT_EQ(plain.port, 3000);
  EXPECT_FALSE(plain.token.has_value());
  EXPECT_EQ(plain.directory, "proj");

  auto full = parse_as<cli::Open>({"open", "-p", "8080", "--token", "s3cret", "proj"});
  EXPECT_EQ(full.port, 8080);
  EXPECT_EQ(full.token, "s3cret");
  EXPECT_EQ(parse_as<cli::Open>({"open", "proj", "--port=8080"}).port, 8080);
  EXPECT_EQ(parse_as<cli::Open>({"open", "-p8080", "proj"}).port, 8080);
  EXPECT_EQ(parse_as<cli::Open>({"open", "-p", "0", "proj"}).port, 0);
  EXPECT_EQ(parse_as<cli::Open>({"open", "-p", "65535", "proj"}).port, 65535);
  // An empty token is a value the command line accepts.
  EXPECT_EQ(parse_as<cli::Open>({"open", "--token=", "proj"}).token, "");
}

// Numbers are read as plain base 10: "010" gives 10 (not octal), a leading "+" is allowed, and
// "-0" is accepted for the port. Lookback takes the full 32-bit range and threads the full 64-bit
// range.
TEST(CliValues, NumbersAreDecimal) {
  EXPECT_EQ(parse_as<cli::Open>({"open", "-p", "010", "d"}).port, 10);
  EXPECT_EQ(parse_as<cli::Open>({"open", "-p", "+80", "d"}).port, 80);
  EXPECT_EQ(parse_as<cli::Open>({"open", "-p", "-0", "d"}).port, 0);
  EXPECT_EQ(parse_as<cli::Play>({"play", "p", "--lookback", "4294967295"}).lookback, 4294967295u);
  EXPECT_EQ(parse_as<cli::RenderPng>({"render-png", "a", "o", "-t", "18446744073709551615"}).threads,
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse_as<cli::RenderPng>({"render-png", "a", "o", "-t", "+0"}).threads, 0u);

  // Each rejected value must end parsing with status 2 and text not meant for stdout. The cases
  // are hex, one past the port maximum, empty, exponent form, "-0" for threads, one past the
  // 32-bit maximum and a value past the signed 64-bit maximum.
  for (std::vector<std::string> bad : {std::vector<std::string>{"open", "-p", "0x10", "d"},
                                       {"open", "-p", "65536", "d"},
                                       {"open", "-p", "", "d"},
                                       {"open", "-p", "1e3", "d"},
                                       {"render-png", "a", "o", "-t", "-0"},
                                       {"play", "p", "--lookahead", "4294967296"},
                                       {"play", "p", "--lookahead", "9223372036854775808"}}) {
    const ParseExit e = parse_failure(bad);
    // Elements 2 and 3 are the option and its value, streamed so a failure names the case.
    EXPECT_EQ(e.status, 2) << bad[2] << bad[3];
    EXPECT_FALSE(e.to_stdout);
  }
}

// Repeated --frames options append, commas split values, duplicates and order are kept: "3,1,3"
// then "7" gives 3,1,3,7. Leaving the option out gives an empty optional, not an empty list.
TEST(CliValues, FrameListsKeepOrderAndAbsenceIsNotAnEmptyList) {
  auto png = parse_as<cli::RenderPng>({"render-png", "a.json", "out", "--frames", "3,1,3", "--frames", "7"});
  ASSERT_TRUE(png.frames.has_value());
  EXPECT_EQ(*png.frames, (std::vector<std::uint32_t>{3, 1, 3, 7}));
  EXPECT_FALSE(parse_as<cli::RenderPng>({"render-png", "a.json", "out"}).frames.has_value());
  EXPECT_FALSE(parse_as<cli::RenderPdf>({"render-pdf", "a.json", "o.pdf"}).frames.has_value());
  auto pdf = parse_as<cli::RenderPdf>({"render-pdf", "--frames=4294967295,0", "a.json", "o.pdf"});
  EXPECT_EQ(pdf.frames, (std::vector<std::uint32_t>{4294967295u, 0}));
}

// Repeated --font-dir values are collected across the positionals. Each --font-alias splits at its
// first "=", so "monospace=A=B" maps monospace to "A=B". --write-tree sets write_scene_tree, and
// with no options the lists are empty and the optionals unset.
TEST(CliValues, RenderPngEverything) {
  auto c = parse_as<cli::RenderPng>({"render-png", "--font-dir", "a", "in.json", "--font-dir", "b", "out",
                                     "-t", "4", "--font-alias", "serif=Noto Serif", "--font-alias",
                                     "monospace=A=B", "--target-resolution", "1920x1080", "--write-tree"});
  EXPECT_EQ(c.json_path, "in.json");
  EXPECT_EQ(c.output_dir, "out");
  EXPECT_EQ(c.threads, 4u);
  EXPECT_EQ(c.font_dirs, (std::vector<std::filesystem::path>{"a", "b"}));
  EXPECT_EQ(c.font_aliases, (std::vector<FontAlias>{{"serif", "Noto Serif"}, {"monospace", "A=B"}}));
  EXPECT_EQ(c.target_resolution, (TargetResolution{1920, 1080}));
  EXPECT_TRUE(c.write_scene_tree);

  auto bare = parse_as<cli::RenderPng>({"render-png", "in.json", "out"});
  EXPECT_TRUE(bare.font_dirs.empty());
  EXPECT_TRUE(bare.font_aliases.empty());
  EXPECT_FALSE(bare.threads.has_value());
  EXPECT_FALSE(bare.target_resolution.has_value());
  EXPECT_FALSE(bare.write_scene_tree);
}

// Video defaults are fps 24, codec "h264" and crf 23, and zero is accepted for threads and crf.
// Play defaults both lookahead and lookback to 30.
TEST(CliValues, RenderVideoAndPlayDefaults) {
  auto v = parse_as<cli::RenderVideo>({"render-video", "a.json", "out.mp4"});
  EXPECT_EQ(v.fps, 24u);
  EXPECT_EQ(v.codec, "h264");
  EXPECT_EQ(v.crf, 23u);
  EXPECT_EQ(v.output_file, "out.mp4");
  auto v2 = parse_as<cli::RenderVideo>(
      {"render-video", "a.json", "out.mp4", "--codec", "av1", "--threads", "0", "--fps", "60", "--crf", "0"});
  EXPECT_EQ(v2.codec, "av1");
  EXPECT_EQ(v2.threads, 0u);
  EXPECT_EQ(v2.fps, 60u);
  EXPECT_EQ(v2.crf, 0u);

  auto p = parse_as<cli::Play>({"play", "p.qmpkg"});
  EXPECT_EQ(p.lookahead, 30u);
  EXPECT_EQ(p.lookback, 30u);
  EXPECT_EQ(parse_as<cli::Play>({"play", "p.qmpkg", "--lookahead", "0"}).lookahead, 0u);
}

// After "--" a leading "-" is taken as a positional, and a lone "-" is a positional by itself. A
// directory made of bytes outside ASCII comes through unchanged in the path's native string.
TEST(CliValues, PositionalsAfterDoubleDashAndRawBytes) {
  EXPECT_EQ(parse_as<cli::Init>({"init", "--", "-dir"}).directory, "-dir");
  EXPECT_EQ(parse_as<cli::Init>({"init", "-"}).directory, "-");
  EXPECT_EQ(parse_as<cli::Init>({"init", "caf\xe9"}).directory.native(), "caf\xe9");
  // A value may begin with "-" when it is attached.
  EXPECT_EQ(parse_as<cli::Open>({"open", "--token=-x", "d"}).token, "-x");
}

// Only the first "=" splits: everything after it, including further "=" and commas, is the font
// name. Neither side is trimmed, either side may be empty, and input with no "=" fails with the
// exact message shown.
TEST(FontAliasParser, SplitsAtTheFirstEquals) {
  struct Case {
    std::string in;
    FontAlias out;
  };
  for (const Case& c :
       {Case{"serif=Noto Serif", {"serif", "Noto Serif"}}, Case{"monospace=A=B", {"monospace", "A=B"}},
        Case{"a=b,c=d", {"a", "b,c=d"}}, Case{"=Arial", {"", "Arial"}}, Case{"serif=", {"serif", ""}},
        Case{" serif = X ", {" serif ", " X "}}}) {
    auto r = server::parse_font_alias(c.in);
    ASSERT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(*r, c.out);
  }
  auto bad = server::parse_font_alias("serif");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "expected GENERIC=FONTNAME, got 'serif'");
}

// Each case either parses to the listed resolution or fails with exactly the listed message. Only
// a lowercase "x" separates the parts: the width is read from the text before the first "x" and
// the rest must be a height, so "1080x2" is an invalid height. Leading spaces and "-1" are
// invalid, "+" is allowed, zero is rejected after both numbers parse, and 4294967296 overflows the
// width.
TEST(TargetResolutionParser, TableOfCases) {
  struct Case {
    std::string in;
    std::optional<TargetResolution> ok;
    std::string error;
  };
  const Case cases[] = {
      {"1920x1080", TargetResolution{1920, 1080}, ""},
      {"+640x+480", TargetResolution{640, 480}, ""},
      {"4294967295x1", TargetResolution{4294967295u, 1}, ""},
      {"1920X1080", std::nullopt, "expected WxH format, got '1920X1080'"},
      {"x1080", std::nullopt, "invalid width ''"},
      {"1920x", std::nullopt, "invalid height ''"},
      {"1920x1080x2", std::nullopt, "invalid height '1080x2'"},
      {" 1920x1080", std::nullopt, "invalid width ' 1920'"},
      {"0x1080", std::nullopt, "width and height must be greater than zero"},
      {"1920x0", std::nullopt, "width and height must be greater than zero"},
      {"4294967296x1", std::nullopt, "invalid width '4294967296'"},
      {"-1x1", std::nullopt, "invalid width '-1'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = server::parse_target_resolution(c.in);
    if (c.ok) {
      // The error message is evaluated only when the assertion fails, so the error is never read
      // from a successful result.
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(*r, *c.ok);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

}  // namespace
