// The command line as the user meets it: statuses, streams and messages of
// the real executable.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using qm_test::run_quillmote;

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

struct HelpCase {
  std::string subcommand;
  std::string text;
};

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

TEST(CommandLineHelp, TopLevelHelpOnStandardOutput) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"-h"}, {"help"}}) {
    SCOPED_TRACE(args[0]);
    const auto r = run_quillmote(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kTopHelp);
    EXPECT_EQ(r.err, "");
  }
}

TEST(CommandLineHelp, NoArgumentsPrintsHelpOnStandardErrorWithStatus2) {
  const auto r = run_quillmote({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kTopHelp);
}

TEST(CommandLineHelp, EverySubcommandHelpInAllThreeForms) {
  for (const HelpCase& c : kSubcommandHelp) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"help", c.subcommand},
                                                 {c.subcommand, "--help"},
                                                 {c.subcommand, "x", "-h"}}) {
      SCOPED_TRACE(args[0] + " " + args[1]);
      const auto r = run_quillmote(args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, c.text);
      EXPECT_EQ(r.err, "");
    }
  }
}

struct UsageCase {
  std::vector<std::string> args;
  std::string message;  // the "error: " line, or its beginning
  std::string usage;    // the usage line that follows it
};

const std::string kOpenUsage = "Usage: quillmote open [OPTIONS] <DIRECTORY>";
const std::string kPngUsage = "Usage: quillmote render-png [OPTIONS] <JSON_PATH> <OUTPUT_DIR>";
const std::string kVideoUsage = "Usage: quillmote render-video [OPTIONS] <JSON_PATH> <OUTPUT_FILE>";
const std::string kPdfUsage = "Usage: quillmote render-pdf [OPTIONS] <JSON_PATH> <OUTPUT_FILE>";
const std::string kTopUsage = "Usage: quillmote <COMMAND>";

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
      // Options that belong to another subcommand.
      {{"render-png", "a", "o", "--fps", "3"}, "error: unexpected argument '--fps' found", kPngUsage},
      {{"render-png", "a", "o", "--codec", "h264"}, "error: unexpected argument '--codec' found", kPngUsage},
      {{"render-png", "a", "o", "--crf", "3"}, "error: unexpected argument '--crf' found", kPngUsage},
      {{"render-video", "a", "o", "--frames", "1"},
       "error: unexpected argument '--frames' found",
       kVideoUsage},
      {{"render-video", "a", "o", "--write-tree"},
       "error: unexpected argument '--write-tree' found",
       kVideoUsage},
      {{"render-pdf", "a", "o", "-t", "1"}, "error: unexpected argument '-t' found", kPdfUsage},
      {{"render-pdf", "a", "o", "--threads", "1"}, "error: unexpected argument '--threads' found", kPdfUsage},
      {{"render-pdf", "a", "o", "--target-resolution", "1x1"},
       "error: unexpected argument '--target-resolution' found",
       kPdfUsage},
      {{"render-pdf", "a", "o", "--write-tree"},
       "error: unexpected argument '--write-tree' found",
       kPdfUsage},
      // Positionals missing or too many.
      {{"open"}, "error: the following required arguments were not provided:\n  <DIRECTORY>", kOpenUsage},
      {{"render-png", "a.json"},
       "error: the following required arguments were not provided:\n  <OUTPUT_DIR>",
       kPngUsage},
      {{"play"},
       "error: the following required arguments were not provided:\n  <PACKAGE>",
       "Usage: quillmote play [OPTIONS] <PACKAGE>"},
      {{"init", "a", "b"}, "error: unexpected argument 'b' found", "Usage: quillmote init <DIRECTORY>"},
      // Values missing, rejected or out of range.
      {{"open", "p", "--port"},
       "error: a value is required for '--port <PORT>' but none was supplied",
       kOpenUsage},
      {{"open", "--token", "--port", "1", "p"},
       "error: a value is required for '--token <TOKEN>' but none was supplied",
       kOpenUsage},
      {{"open", "-p", "70000", "proj"},
       "error: invalid value '70000' for '--port <PORT>': 70000 is not in 0..=65535",
       kOpenUsage},
      {{"open", "-p", "x", "proj"},
       "error: invalid value 'x' for '--port <PORT>': not a decimal integer",
       kOpenUsage},
      {{"open", "-p", "-1", "proj"},
       "error: invalid value '-1' for '--port <PORT>': -1 is not in 0..=65535",
       kOpenUsage},
      {{"render-png", "a", "o", "--threads", "0x10"},
       "error: invalid value '0x10' for '--threads <THREADS>': not an unsigned decimal integer",
       kPngUsage},
      {{"render-png", "a", "o", "-t", "-1"},
       "error: invalid value '-1' for '--threads <THREADS>': not an unsigned decimal integer",
       kPngUsage},
      {{"render-png", "a", "o", "--threads", "18446744073709551616"},
       "error: invalid value '18446744073709551616' for '--threads <THREADS>': number too large",
       kPngUsage},
      {{"render-png", "a", "o", "--frames", "1-5"},
       "error: invalid value '1-5' for '--frames <FRAMES>': not a decimal integer",
       kPngUsage},
      {{"render-png", "a", "o", "--frames", "1,,2"},
       "error: invalid value '1,,2' for '--frames <FRAMES>': empty item in a comma-separated list",
       kPngUsage},
      {{"render-png", "a", "o", "--frames", "1, 2"},
       "error: invalid value '1, 2' for '--frames <FRAMES>': item ' 2': not a decimal integer",
       kPngUsage},
      {{"render-png", "a", "o", "--frames", "4294967296"},
       "error: invalid value '4294967296' for '--frames <FRAMES>': 4294967296 is not in 0..=4294967295",
       kPngUsage},
      {{"play", "p", "--lookahead", "0x10"},
       "error: invalid value '0x10' for '--lookahead <LOOKAHEAD>': not a decimal integer",
       "Usage: quillmote play [OPTIONS] <PACKAGE>"},
      {{"render-video", "a", "o", "--crf", "-1"},
       "error: invalid value '-1' for '--crf <CRF>': -1 is not in 0..=4294967295",
       kVideoUsage},
      // The system's own value parsers.
      {{"render-png", "a", "o", "--font-alias", "serif"},
       "error: invalid value 'serif' for '--font-alias <FONT_ALIASES>': expected GENERIC=FONTNAME, got "
       "'serif'",
       kPngUsage},
      {{"render-png", "a", "o", "--target-resolution", "1920X1080"},
       "error: invalid value '1920X1080' for '--target-resolution <TARGET_RESOLUTION>': expected WxH format, "
       "got "
       "'1920X1080'",
       kPngUsage},
      {{"render-video", "a", "o", "--target-resolution", "0x1080"},
       "error: invalid value '0x1080' for '--target-resolution <TARGET_RESOLUTION>': width and height must "
       "be greater "
       "than zero",
       kVideoUsage},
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
  for (const UsageCase& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const auto r = run_quillmote(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.message + "\n\n" + c.usage + "\n", 0), 0u) << r.err;
  }
}

struct AcceptedCase {
  std::vector<std::string> args;
  std::string stub_message;
};

// Command lines that parse reach their subcommand; the ones not built yet
// fail cleanly with status 1.
TEST(CommandLineDispatch, AcceptedCommandLinesReachTheirSubcommand) {
  const std::vector<AcceptedCase> cases = {
      {{"open", "proj"}, "error: open is not available yet\n"},
      {{"open", "-p", "8080", "--token", "abc", "proj"}, "error: open is not available yet\n"},
      {{"open", "proj", "--port=8080"}, "error: open is not available yet\n"},
      {{"open", "-p0", "proj"}, "error: open is not available yet\n"},
      {{"render-png", "a.json", "out", "--frames", "010,+3", "--threads", "0", "--target-resolution",
        "+640x+480", "--write-tree"},
       "error: failed to read a.json: No such file or directory (os error 2)\n"},
      {{"render-png", "--font-dir", "\xff\xfe", "a.json", "out"},
       "error: failed to read a.json: No such file or directory (os error 2)\n"},
      {{"render-video", "a.json", "out.mp4", "--codec", "av1", "--fps", "0"},
       "error: failed to read a.json: No such file or directory (os error 2)\n"},
      {{"render-pdf", "a.json", "out.pdf", "--frames", "1", "--frames", "1"},
       "error: failed to read a.json: No such file or directory (os error 2)\n"},
      {{"play", "p.qmpkg", "--lookahead", "0"}, "error: the player is not available yet\n"},
      {{"play", "missing.qmpkg"}, "error: the player is not available yet\n"},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const auto r = run_quillmote(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.stub_message);
  }
}

TEST(CommandLineDispatch, PathsTakeAnyBytes) {
  qm_test::TempDir dir;
  const auto r = run_quillmote({"init", "proj\xff"}, {}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "proj\xff/quillmote.toml"));
}

}  // namespace
