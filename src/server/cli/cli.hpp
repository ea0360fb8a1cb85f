#pragma once
// The command line: six subcommands parsed into `Args`. `Args::parse` reads
// the process's arguments and ends the process itself on help (status 0)
// and on a usage error (status 2); `Args::try_parse` does the same work on
// a given argument list and returns what would be printed instead.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "server/render/render_options.hpp"

namespace server {

// The subcommands' values. Paths are taken verbatim (any bytes), text is
// valid UTF-8. Lists keep command-line order, duplicates included.
namespace cli {

struct Open {
  std::uint16_t port = 3000;
  std::optional<std::string> token;
  std::filesystem::path directory;
};

// The batch commands are parsed straight into the options their bodies
// take (render_options.hpp).
using RenderPng = RenderPngOptions;
using RenderVideo = RenderVideoOptions;
using RenderPdf = RenderPdfOptions;

struct Init {
  std::filesystem::path directory;
};

struct Play {
  std::filesystem::path package;
  std::uint32_t lookahead = 30;
  std::uint32_t lookback = 30;
};

struct CommandDef;  // the definition behind the parser (cli_definition.hpp)

}  // namespace cli

struct CliCommand
    : std::variant<cli::Open, cli::RenderPng, cli::RenderVideo, cli::RenderPdf, cli::Init, cli::Play> {
  using variant::variant;

  // Adds the six subcommands, in this order, to `command`.
  static cli::CommandDef& augment_subcommands(cli::CommandDef& command);
};

// What the parser prints instead of returning `Args`: help (status 0, on
// standard output; on standard error when there were no arguments at all,
// status 2) or a usage error (status 2, standard error).
inline constexpr int kUsageErrorStatus = 2;

struct ParseExit {
  int status = 0;
  bool to_stdout = true;
  std::string text;  // ends with a newline
};

struct Args {
  CliCommand subcommand;

  // The command definition ("server" and its subcommands), built once.
  static const cli::CommandDef& command();

  // `argv[0]` names the program in usage lines.
  static std::variant<Args, ParseExit> try_parse(const std::vector<std::string>& argv);
};

// "GENERIC=FONTNAME", split at the first "=".
common::Result<FontAlias> parse_font_alias(std::string_view value);
// "WxH", split at the first lower-case "x"; both numbers at least 1.
common::Result<TargetResolution> parse_target_resolution(std::string_view value);

}  // namespace server
