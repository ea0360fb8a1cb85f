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

namespace server {

// (generic family, font name), e.g. ("sans-serif", "DejaVu Sans").
using FontAlias = std::pair<std::string, std::string>;

struct TargetResolution {
  std::uint32_t width = 0;   // at least 1
  std::uint32_t height = 0;  // at least 1
  bool operator==(const TargetResolution&) const = default;
};

// The subcommands' values. Paths are taken verbatim (any bytes), text is
// valid UTF-8. Lists keep command-line order, duplicates included.
namespace cli {

struct Open {
  std::uint16_t port = 3000;
  std::optional<std::string> token;
  std::filesystem::path directory;
};

struct RenderPng {
  std::filesystem::path json_path;
  std::filesystem::path output_dir;
  std::optional<std::uint64_t> threads;
  std::optional<std::vector<std::uint32_t>> frames;  // absent: every frame; never an empty list
  std::vector<std::filesystem::path> font_dirs;
  std::vector<FontAlias> font_aliases;
  std::optional<TargetResolution> target_resolution;
  bool write_tree = false;
};

struct RenderVideo {
  std::filesystem::path json_path;
  std::filesystem::path output_file;
  std::optional<std::uint64_t> threads;
  std::vector<std::filesystem::path> font_dirs;
  std::vector<FontAlias> font_aliases;
  std::optional<TargetResolution> target_resolution;
  std::uint32_t fps = 24;
  std::string codec = "h264";
  std::uint32_t crf = 23;
};

struct RenderPdf {
  std::filesystem::path json_path;
  std::filesystem::path output_file;
  std::optional<std::vector<std::uint32_t>> frames;
  std::vector<std::filesystem::path> font_dirs;
  std::vector<FontAlias> font_aliases;
};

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

// Records the process's arguments; called by the entry.
void set_process_args(int argc, char** argv);
// The arguments recorded by `set_process_args`.
const std::vector<std::string>& process_args();

// "GENERIC=FONTNAME", split at the first "=".
common::Result<FontAlias> parse_font_alias(std::string_view value);
// "WxH", split at the first lower-case "x"; both numbers at least 1.
common::Result<TargetResolution> parse_target_resolution(std::string_view value);

}  // namespace server
