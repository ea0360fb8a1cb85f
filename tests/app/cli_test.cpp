// The command line as the user meets it: statuses, streams and messages of
// the real executable.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using qm_test::run_quillmote;

// The exact top-level help text. It is compared whole, so any change to a command's description or
// to the command order must be copied here. It is expected on standard output when help is asked
// for, and on standard error when no arguments are given.
const std::string kTopHelp =
    "server\n"
    "\n"
    "Usage: quillmote <COMMAND>\n"
    "\n"
    "Commands:\n"
    "  open          Run the HTTP server for a project directory\n"
    "  render-png    Render all frames from a JSON animation file to PNG images\n"
    "  render-video  Render a JSON animation to a video file via ffmpeg\n"
    "  render-pdf    Render all frames from a JSON animation file to a multi-page PDF\n"
    "  init          Initialize a new project directory\n"
    "  play          Open a .qmpkg package file in the native player window\n"
    "  help          Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Options:\n"
    "  -h, --help  Print help\n";

// One subcommand's name paired with the full help text it must print, compared byte for byte.
struct HelpCase {
  std::string subcommand;
  std::string text;
};

// Long help lines are split over adjacent literals only to keep the source narrow. The pieces join
// with no newline at the split, so "(default: all " followed by "frames)" forms the single line
// "(default: all frames)". A newline belongs only where a literal ends in \n.
const std::vector<HelpCase> kSubcommandHelp = {
    {"open",
     "Run the HTTP server for a project directory\n"
     "\n"
     "Usage: quillmote open [OPTIONS] <DIRECTORY>\n"
     "\n"
     "Arguments:\n"
     "  <DIRECTORY>  Project directory to serve (must contain quillmote.toml)\n"
     "\n"
     "Options:\n"
     "  -p, --port <PORT>    [default: 3000]\n"
     "      --token <TOKEN>  Authentication token (default: randomly generated)\n"
     "  -h, --help           Print help\n"},
    {"render-png",
     "Render all frames from a JSON animation file to PNG images\n"
     "\n"
     "Usage: quillmote render-png [OPTIONS] <JSON_PATH> <OUTPUT_DIR>\n"
     "\n"
     "Arguments:\n"
     "  <JSON_PATH>   Path to the JSON animation file\n"
     "  <OUTPUT_DIR>  Directory to write frame{n}.png files into\n"
     "\n"
     "Options:\n"
     "  -t, --threads <THREADS>                      Number of threads to use for rendering (default: all "
     "available)\n"
     "      --frames <FRAMES>                        Comma-separated list of frame numbers to render "
     "(default: all "
     "frames)\n"
     "      --font-dir <FONT_DIRS>                   Directories to load additional fonts from before "
     "rendering\n"
     "      --font-alias <FONT_ALIASES>              Map a CSS generic family to a specific font (e.g. "
     "sans-serif=DejaVu Sans)\n"
     "      --target-resolution <TARGET_RESOLUTION>  Fit frames into this resolution, letterboxing with "
     "black (e.g. "
     "1920x1080)\n"
     "      --write-tree                             Also write frame{n}.json with the evaluated scene tree "
     "for each "
     "rendered frame\n"
     "  -h, --help                                   Print help\n"},
    {"render-video",
     "Render a JSON animation to a video file via ffmpeg\n"
     "\n"
     "Usage: quillmote render-video [OPTIONS] <JSON_PATH> <OUTPUT_FILE>\n"
     "\n"
     "Arguments:\n"
     "  <JSON_PATH>    Path to the JSON animation file\n"
     "  <OUTPUT_FILE>  Output video file path (e.g. out.mp4)\n"
     "\n"
     "Options:\n"
     "  -t, --threads <THREADS>                      Number of threads to use for rendering (default: all "
     "available)\n"
     "      --font-dir <FONT_DIRS>                   Directories to load additional fonts from before "
     "rendering\n"
     "      --font-alias <FONT_ALIASES>              Map a CSS generic family to a specific font (e.g. "
     "sans-serif=DejaVu Sans)\n"
     "      --target-resolution <TARGET_RESOLUTION>  Fit frames into this resolution, letterboxing with "
     "black (e.g. "
     "1920x1080)\n"
     "      --fps <FPS>                              Frames per second [default: 24]\n"
     "      --codec <CODEC>                          Video codec: h264, h265, or vp9 [default: h264]\n"
     "      --crf <CRF>                              Constant rate factor for video quality (lower = better "
     "quality) "
     "[default: 23]\n"
     "  -h, --help                                   Print help\n"},
    {"render-pdf",
     "Render all frames from a JSON animation file to a multi-page PDF\n"
     "\n"
     "Usage: quillmote render-pdf [OPTIONS] <JSON_PATH> <OUTPUT_FILE>\n"
     "\n"
     "Arguments:\n"
     "  <JSON_PATH>    Path to the JSON animation file\n"
     "  <OUTPUT_FILE>  Output PDF file path (e.g. out.pdf)\n"
     "\n"
     "Options:\n"
     "      --frames <FRAMES>            Comma-separated list of frame numbers to render (default: all "
     "frames)\n"
     "      --font-dir <FONT_DIRS>       Directories to load additional fonts from before rendering\n"
     "      --font-alias <FONT_ALIASES>  Map a CSS generic family to a specific font (e.g. sans-serif=DejaVu "
     "Sans)\n"
     "  -h, --help                       Print help\n"},
    {"init",
     "Initialize a new project directory\n"
     "\n"
     "Usage: quillmote init <DIRECTORY>\n"
     "\n"
     "Arguments:\n"
     "  <DIRECTORY>  Directory to create the project in\n"
     "\n"
     "Options:\n"
     "  -h, --help  Print help\n"},
    {"play",
     "Open a .qmpkg package file in the native player window\n"
     "\n"
     "Usage: quillmote play [OPTIONS] <PACKAGE>\n"
     "\n"
     "Arguments:\n"
     "  <PACKAGE>  Path to the .qmpkg package file\n"
     "\n"
     "Options:\n"
     "      --lookahead <LOOKAHEAD>  Frames to pre-render ahead of the current playback position [default: "
     "30]\n"
     "      --lookback <LOOKBACK>    Frames to keep rendered behind the current playback position (for fast "
     "reverse) [default: 30]\n"
     "  -h, --help                   Print help\n"},
};

// The three ways of asking for top-level help must print the same text on standard output, with
// status 0 and an empty standard error.
TEST(CommandLineHelp, TopLevelHelpOnStandardOutput) {
  // The first element is written as an explicit std::vector<std::string>, so the braced list has a
  // single element type and the loop variable can bind to each entry.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"-h"}, {"help"}}) {
    // Each args list here has exactly one element, so args[0] names the spelling that failed.
    SCOPED_TRACE(args[0]);
    const auto r = run_quillmote(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kTopHelp);
    EXPECT_EQ(r.err, "");
  }
}

// With no arguments, the help text goes to standard error with status 2. It is treated as a usage
// error, not as a request for help.
TEST(CommandLineHelp, NoArgumentsPrintsHelpOnStandardErrorWithStatus2) {
  const auto r = run_quillmote({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kTopHelp);
}

// Every subcommand's help is checked in three forms. The third puts a stray "x" before -h. For
// render-png that leaves a required positional missing, yet help is still printed with status 0,
// so -h must win over argument validation.
TEST(CommandLineHelp, EverySubcommandHelpInAllThreeForms) {
  for (const HelpCase& c : kSubcommandHelp) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"help", c.subcommand},
                                                 {c.subcommand, "--help"},
                                                 {c.subcommand, "x", "-h"}}) {
      // Every form has at least two elements, so args[1] is always in range.
      SCOPED_TRACE(args[0] + " " + args[1]);
      const auto r = run_quillmote(args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, c.text);
      EXPECT_EQ(r.err, "");
    }
  }
}

// A command line that must fail to parse, with the expected error text and usage line.
struct UsageCase {
  std::vector<std::string> args;
  std::string message;  // the "error: " line, or its beginning
  std::string usage;    // the usage line that follows it
};

// These usage lines must match the "Usage:" line in the help texts above, because parse errors
// repeat that line.
const std::string kOpenUsage = "Usage: quillmote open [OPTIONS] <DIRECTORY>";
const std::string kPngUsage = "Usage: quillmote render-png [OPTIONS] <JSON_PATH> <OUTPUT_DIR>";
const std::string kVideoUsage = "Usage: quillmote render-video [OPTIONS] <JSON_PATH> <OUTPUT_FILE>";
const std::string kPdfUsage = "Usage: quillmote render-pdf [OPTIONS] <JSON_PATH> <OUTPUT_FILE>";
const std::string kTopUsage = "Usage: quillmote <COMMAND>";

// The positionals each subcommand needs, so that only the option's value is
// at fault, and the usage line its errors end with.
struct SubcommandShape {
  std::vector<std::string> positionals;
  std::string usage;
};

// init is absent because it takes no options. Calling command_line or kShapes.at with "init" would
// throw std::out_of_range.
const std::map<std::string, SubcommandShape> kShapes = {
    {"open", {{"proj"}, kOpenUsage}},
    {"render-png", {{"a", "o"}, kPngUsage}},
    {"render-video", {{"a", "o"}, kVideoUsage}},
    {"render-pdf", {{"a", "o"}, kPdfUsage}},
    {"play", {{"p"}, "Usage: quillmote play [OPTIONS] <PACKAGE>"}},
};

// `subcommand`, its positionals, then `extra`.
std::vector<std::string> command_line(const std::string& subcommand, std::vector<std::string> extra) {
  // The result is the subcommand, then its placeholder positionals, then `extra`. For example,
  // ("render-png", {"--fps", "1"}) gives {"render-png", "a", "o", "--fps", "1"}.
  std::vector<std::string> args = {subcommand};
  // at() rather than operator[], so an unlisted subcommand throws instead of silently adding an
  // empty shape.
  const auto& positionals = kShapes.at(subcommand).positionals;
  args.insert(args.end(), positionals.begin(), positionals.end());
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// A usage error means status 2, nothing on standard output, and standard error starting with the
// message, a blank line and the usage line. Anything after the usage line is not checked.
void expect_usage_error(const std::vector<std::string>& args, const std::string& message,
                        const std::string& usage) {
  std::string joined;
  // The trailing space after the last argument only affects the trace label.
  for (const auto& a : args) joined += a + " ";
  SCOPED_TRACE(joined);
  const auto r = run_quillmote(args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  // rfind with a start position of 0 can match only at the beginning, so this is a prefix test.
  // The full stderr is printed on failure.
  EXPECT_EQ(r.err.rfind(message + "\n\n" + usage + "\n", 0), 0u) << r.err;
}

// The cases cover unknown names, positional counts, missing values, repeated once-only options, a
// value given to a flag, and non-UTF-8 text. In the UTF-8 cases the message shows the bad bytes
// already replaced, not as they were typed.
TEST(CommandLineUsageErrors, GoToStandardErrorWithUsageLineAndStatus2) {
  const std::vector<UsageCase> cases = {
      // Unknown subcommands and options.
      {{"frobnicate"}, "error: unrecognized subcommand 'frobnicate'", kTopUsage},
      {{"ini", "p"},
       "error: unrecognized subcommand 'ini'\n\n  tip: a similar subcommand exists: 'init'",
       kTopUsage},
      {{"help", "nope"}, "error: unrecognized subcommand 'nope'", kTopUsage},
      {{"--port", "1", "open", "p"}, "error: unexpected argument '--port' found", kTopUsage},
      {{"open", "p", "--bogus"}, "error: unexpected argument '--bogus' found", kOpenUsage},
      {{"open", "p", "-x"}, "error: unexpected argument '-x' found", kOpenUsage},
      // Positionals missing or too many.
      {{"open"}, "error: the following required arguments were not provided:\n  <DIRECTORY>", kOpenUsage},
      {{"render-png", "a.json"},
       "error: the following required arguments were not provided:\n  <OUTPUT_DIR>",
       kPngUsage},
      {{"play"},
       "error: the following required arguments were not provided:\n  <PACKAGE>",
       "Usage: quillmote play [OPTIONS] <PACKAGE>"},
      {{"init", "a", "b"}, "error: unexpected argument 'b' found", "Usage: quillmote init <DIRECTORY>"},
      // Values missing (rejected values: the next test).
      {{"open", "p", "--port"},
       "error: a value is required for '--port <PORT>' but none was supplied",
       kOpenUsage},
      {{"open", "--token", "--port", "1", "p"},
       "error: a value is required for '--token <TOKEN>' but none was supplied",
       kOpenUsage},
      // Once-only options given twice, the flag included.
      {{"open", "-p", "1", "--port", "2", "p"},
       "error: the argument '--port <PORT>' cannot be used multiple times",
       kOpenUsage},
      {{"render-png", "a", "o", "--write-tree", "--write-tree"},
       "error: the argument '--write-tree' cannot be used multiple times",
       kPngUsage},
      {{"render-png", "a", "o", "--target-resolution", "1x1", "--target-resolution", "2x2"},
       "error: the argument '--target-resolution <TARGET_RESOLUTION>' cannot be used multiple times",
       kPngUsage},
      {{"render-png", "a", "o", "--write-tree=yes"},
       "error: unexpected value 'yes' for '--write-tree' found; no more were expected",
       kPngUsage},
      // Text, numbers, aliases and resolutions must be UTF-8.
      {{"open", "--token", "\xff", "p"},
       "error: invalid value '\xEF\xBF\xBD' for '--token <TOKEN>': invalid UTF-8",
       kOpenUsage},
      {{"render-video", "a", "o", "--codec", "h\xc3"},
       "error: invalid value 'h\xEF\xBF\xBD' for '--codec <CODEC>': invalid UTF-8",
       kVideoUsage},
      {{"render-png", "a", "o", "--font-alias", "serif=\xff"},
       "error: invalid value 'serif=\xEF\xBF\xBD' for '--font-alias <FONT_ALIASES>': invalid UTF-8",
       kPngUsage},
  };
  // Each case is checked independently, so one failure does not hide the others.
  for (const UsageCase& c : cases) expect_usage_error(c.args, c.message, c.usage);
}

// Each option here belongs to a different render subcommand. It is followed by "1", so a missing
// value cannot be the cause: the error must be that the argument is unexpected. The usage line is
// the one for the subcommand actually run.
TEST(CommandLineUsageErrors, OptionsOfOtherSubcommandsAreUnexpected) {
  const std::pair<std::string, std::string> cases[] = {
      {"render-png", "--fps"},          {"render-png", "--codec"},
      {"render-png", "--crf"},          {"render-video", "--frames"},
      {"render-video", "--write-tree"}, {"render-pdf", "-t"},
      {"render-pdf", "--threads"},      {"render-pdf", "--target-resolution"},
      {"render-pdf", "--write-tree"},
  };
  // Structured bindings unpack each pair into the subcommand and the option as typed.
  for (const auto& [subcommand, option] : cases) {
    expect_usage_error(command_line(subcommand, {option, "1"}),
                       "error: unexpected argument '" + option + "' found", kShapes.at(subcommand).usage);
  }
}

// Each value passes the parser's syntax but is refused by its type or range. The message must name
// the option in its long form with the placeholder, even when it was typed as -p.
TEST(CommandLineUsageErrors, RejectedValuesNameTheOptionAndTheReason) {
  struct Case {
    std::string subcommand;
    std::string option;  // as typed
    std::string value;
    std::string shown;  // the option as the message names it
    std::string reason;
  };
  // The ranges follow from the messages. The port must be in 0..=65535, and frame numbers and
  // --crf in 0..=4294967295, so 4294967296 is one past the frame limit. For --threads,
  // 18446744073709551616 is 2^64 and is reported as "number too large" rather than as a range. A
  // leading "0x" or "-" is not a decimal integer for --threads, or for --lookahead as a decimal
  // integer.
  const Case cases[] = {
      {"open", "-p", "70000", "--port <PORT>", "70000 is not in 0..=65535"},
      {"open", "-p", "x", "--port <PORT>", "not a decimal integer"},
      {"open", "-p", "-1", "--port <PORT>", "-1 is not in 0..=65535"},
      {"render-png", "--threads", "0x10", "--threads <THREADS>", "not an unsigned decimal integer"},
      {"render-png", "-t", "-1", "--threads <THREADS>", "not an unsigned decimal integer"},
      {"render-png", "--threads", "18446744073709551616", "--threads <THREADS>", "number too large"},
      {"render-png", "--frames", "1-5", "--frames <FRAMES>", "not a decimal integer"},
      {"render-png", "--frames", "1,,2", "--frames <FRAMES>", "empty item in a comma-separated list"},
      {"render-png", "--frames", "1, 2", "--frames <FRAMES>", "item ' 2': not a decimal integer"},
      {"render-png", "--frames", "4294967296", "--frames <FRAMES>", "4294967296 is not in 0..=4294967295"},
      {"play", "--lookahead", "0x10", "--lookahead <LOOKAHEAD>", "not a decimal integer"},
      {"render-video", "--crf", "-1", "--crf <CRF>", "-1 is not in 0..=4294967295"},
      // The system's own value parsers.
      {"render-png", "--font-alias", "serif", "--font-alias <FONT_ALIASES>",
       "expected GENERIC=FONTNAME, got 'serif'"},
      {"render-png", "--target-resolution", "1920X1080", "--target-resolution <TARGET_RESOLUTION>",
       "expected WxH format, got '1920X1080'"},
      {"render-video", "--target-resolution", "0x1080", "--target-resolution <TARGET_RESOLUTION>",
       "width and height must be greater than zero"},
  };
  // The refused value is echoed exactly as typed inside the quotes, followed by the long option
  // form and the reason.
  for (const Case& c : cases) {
    expect_usage_error(command_line(c.subcommand, {c.option, c.value}),
                       "error: invalid value '" + c.value + "' for '" + c.shown + "': " + c.reason,
                       kShapes.at(c.subcommand).usage);
  }
}

// A command line that parses successfully, and the exact stderr its subcommand must print when
// failing on input that does not exist.
struct AcceptedCase {
  std::vector<std::string> args;
  std::string message;
};

// Command lines that parse reach their subcommand, which fails cleanly with
// status 1 on inputs that do not exist.
TEST(CommandLineDispatch, AcceptedCommandLinesReachTheirSubcommand) {
  const std::string kNoProject =
      "error: proj does not contain quillmote.toml \xe2\x80\x94 run `quillmote init proj` first\n";
  // These cases show what the parser accepts. It takes an attached short value (-p0) and the
  // --port=8080 form. For --frames it takes "010,+3", with a leading zero and a plus sign. It also
  // accepts "+640x+480", threads 0, fps 0, a codec not in the help list (av1), --frames given
  // twice, and non-UTF-8 bytes as a font directory. Each still reaches the subcommand, which then
  // fails on the missing input.
  const std::vector<AcceptedCase> cases = {
      {{"open", "proj"}, kNoProject},
      {{"open", "-p", "8080", "--token", "abc", "proj"}, kNoProject},
      {{"open", "proj", "--port=8080"}, kNoProject},
      {{"open", "-p0", "proj"}, kNoProject},
      {{"render-png", "a.json", "out", "--frames", "010,+3", "--threads", "0", "--target-resolution",
        "+640x+480", "--write-tree"},
       "error: failed to read a.json: No such file or directory (os error 2)\n"},
      {{"render-png", "--font-dir", "\xff\xfe", "a.json", "out"},
       "error: failed to read a.json: No such file or directory (os error 2)\n"},
      {{"render-video", "a.json", "out.mp4", "--codec", "av1", "--fps", "0"},
       "error: failed to read a.json: No such file or directory (os error 2)\n"},
      {{"render-pdf", "a.json", "out.pdf", "--frames", "1", "--frames", "1"},
       "error: failed to read a.json: No such file or directory (os error 2)\n"},
      {{"play", "p.qmpkg", "--lookahead", "0"},
       "error: cannot open p.qmpkg: No such file or directory (os error 2)\n"},
      {{"play", "missing.qmpkg"},
       "error: cannot open missing.qmpkg: No such file or directory (os error 2)\n"},
  };
  // Once parsing has succeeded, a failure is status 1 and not 2. Standard output stays empty and
  // standard error must match exactly, including the trailing newline.
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const auto r = run_quillmote(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.message);
  }
}

// A path argument may hold bytes that are not UTF-8. init creates the project under such a name
// and exits with status 0.
TEST(CommandLineDispatch, PathsTakeAnyBytes) {
  qm_test::TempDir dir;
  // The result is checked relative to `dir`, so the relative path "proj\xff" has to resolve inside
  // the temporary directory passed here.
  const auto r = run_quillmote({"init", "proj\xff"}, {}, dir.path());
  // On failure, standard error is shown to explain the status.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Success means a regular quillmote.toml exists inside the oddly named directory, not just that
  // the exit status was 0.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "proj\xff/quillmote.toml"));
}

}  // namespace
