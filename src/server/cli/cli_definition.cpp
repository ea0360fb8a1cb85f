/*
 * Builds the command-line definition. Small factory functions turn each option into an ArgDef
 * record, and augment_subcommands appends six SubcommandDef entries made from them. Args::command
 * builds that definition once and keeps it in a function-local static. The SubcommandDef and
 * CommandDef lookups scan their lists linearly and return the first match or null. Numeric
 * defaults are text formatted from the numbers themselves.
 */
#include "server/cli/cli_definition.hpp"

#include <algorithm>
#include <string>

namespace server::cli {

namespace {

// Numeric defaults are formatted from the numbers once, on first use.
std::string_view default_text(std::uint64_t value) {
  // Each string is built once, on the first call, and the returned views stay valid for the
  // program's life.
  static const std::string k3000 = std::to_string(3000);
  static const std::string k24 = std::to_string(24);
  static const std::string k23 = std::to_string(23);
  static const std::string k30 = std::to_string(30);
  switch (value) {
    case 3000:
      return k3000;
    case 24:
      return k24;
    case 23:
      return k23;
    // Any value other than 3000, 24 or 23 gives the text of 30, which the lookahead and lookback
    // defaults rely on.
    default:
      return k30;
  }
}

ArgDef positional(std::string_view id, std::string_view value_name, std::string_view help) {
  // Positionals have no short or long name and no default, and always take a path.
  return ArgDef{id, 0, {}, value_name, ValueKind::Path, Occurrence::Positional, std::nullopt, help};
}

// An option that may be given at most once.
ArgDef once(std::string_view id, std::string_view long_name, std::string_view value_name, ValueKind kind,
            std::string_view help, std::optional<std::string_view> default_value = std::nullopt) {
  return ArgDef{id, 0, long_name, value_name, kind, Occurrence::Once, default_value, help};
}

// An option whose every occurrence adds to one list.
ArgDef repeatable(std::string_view id, std::string_view long_name, std::string_view value_name,
                  ValueKind kind, std::string_view help) {
  // Repeatable options never carry a default text.
  return ArgDef{id, 0, long_name, value_name, kind, Occurrence::Repeatable, std::nullopt, help};
}

// A short name of 0 means no short form, and find_short skips it.
ArgDef with_short(ArgDef arg, char short_name) {
  arg.short_name = short_name;
  return arg;
}

ArgDef port() {
  // Passes empty help text; the only description kept is the default text, 3000.
  return with_short(once("port", "port", "PORT", ValueKind::Port, {}, default_text(3000)), 'p');
}
ArgDef token() {
  // No default value is recorded, so only the help text describes what happens when the option is
  // absent.
  return once("token", "token", "TOKEN", ValueKind::Text,
              "Authentication token (default: randomly generated)");
}
ArgDef json_path() {
  return positional("json_path", "JSON_PATH", "Path to the JSON animation file");
}
ArgDef threads() {
  return with_short(once("threads", "threads", "THREADS", ValueKind::U64,
                         "Number of threads to use for rendering (default: all available)"),
                    't');
}
ArgDef frames() {
  return repeatable("frames", "frames", "FRAMES", ValueKind::FrameList,
                    "Comma-separated list of frame numbers to render (default: all frames)");
}
ArgDef font_dirs() {
  return repeatable("font_dirs", "font-dir", "FONT_DIRS", ValueKind::Path,
                    "Directories to load additional fonts from before rendering");
}
ArgDef font_aliases() {
  return repeatable("font_aliases", "font-alias", "FONT_ALIASES", ValueKind::FontAlias,
                    "Map a CSS generic family to a specific font (e.g. sans-serif=DejaVu Sans)");
}
ArgDef target_resolution() {
  return once("target_resolution", "target-resolution", "TARGET_RESOLUTION", ValueKind::Resolution,
              "Fit frames into this resolution, letterboxing with black (e.g. 1920x1080)");
}
ArgDef write_tree() {
  return once("write_tree", "write-tree", "WRITE_TREE", ValueKind::Flag,
              "Also write frame{n}.json with the evaluated scene tree for each rendered frame");
}
ArgDef fps() {
  return once("fps", "fps", "FPS", ValueKind::U32, "Frames per second", default_text(24));
}
ArgDef codec() {
  // Unlike the numeric defaults, the codec default is a literal string.
  return once("codec", "codec", "CODEC", ValueKind::Text, "Video codec: h264, h265, or vp9", "h264");
}
ArgDef crf() {
  return once("crf", "crf", "CRF", ValueKind::U32,
              "Constant rate factor for video quality (lower = better quality)", default_text(23));
}
ArgDef lookahead() {
  return once("lookahead", "lookahead", "LOOKAHEAD", ValueKind::U32,
              "Frames to pre-render ahead of the current playback position", default_text(30));
}
ArgDef lookback() {
  return once("lookback", "lookback", "LOOKBACK", ValueKind::U32,
              "Frames to keep rendered behind the current playback position (for fast reverse)",
              default_text(30));
}

}  // namespace

const ArgDef* SubcommandDef::find_long(std::string_view name) const {
  for (const ArgDef& a : args) {
    // Positionals are excluded, so an empty name cannot match one; the first option in declaration
    // order wins.
    if (!a.positional() && a.long_name == name) return &a;
  }
  return nullptr;
}

const ArgDef* SubcommandDef::find_short(char c) const {
  for (const ArgDef& a : args) {
    // A short name of 0 never matches, even when c is 0.
    if (!a.positional() && a.short_name != 0 && a.short_name == c) return &a;
  }
  return nullptr;
}

// Pointers into args, in declaration order; they stay valid only while args is not changed.
std::vector<const ArgDef*> SubcommandDef::positionals() const {
  std::vector<const ArgDef*> out;
  for (const ArgDef& a : args) {
    if (a.positional()) out.push_back(&a);
  }
  return out;
}

// True when at least one argument is an option rather than a positional.
bool SubcommandDef::has_options() const {
  return std::any_of(args.begin(), args.end(), [](const ArgDef& a) { return !a.positional(); });
}

// Linear search by exact name; null for an unknown subcommand.
const SubcommandDef* CommandDef::find(std::string_view name) const {
  for (const SubcommandDef& s : subcommands) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

}  // namespace server::cli

namespace server {

cli::CommandDef& CliCommand::augment_subcommands(cli::CommandDef& command) {
  using namespace cli;
  // Within a subcommand, arguments in declaration order: positionals take
  // their positions from it, and the help lists them in it.
  command.subcommands.push_back(SubcommandDef{
      "open",
      "Run the HTTP server for a project directory",
      {port(), token(),
       positional("directory", "DIRECTORY", "Project directory to serve (must contain quillmote.toml)")}});
  // Of the three render commands, only render-png and render-pdf take a frame list, and only
  // render-png and render-video take threads and a target resolution.
  command.subcommands.push_back(SubcommandDef{
      "render-png",
      "Render all frames from a JSON animation file to PNG images",
      {json_path(), positional("output_dir", "OUTPUT_DIR", "Directory to write frame{n}.png files into"),
       threads(), frames(), font_dirs(), font_aliases(), target_resolution(), write_tree()}});
  command.subcommands.push_back(SubcommandDef{
      "render-video",
      "Render a JSON animation to a video file via ffmpeg",
      {json_path(), positional("output_file", "OUTPUT_FILE", "Output video file path (e.g. out.mp4)"),
       threads(), font_dirs(), font_aliases(), target_resolution(), fps(), codec(), crf()}});
  command.subcommands.push_back(SubcommandDef{
      "render-pdf",
      "Render all frames from a JSON animation file to a multi-page PDF",
      {json_path(), positional("output_file", "OUTPUT_FILE", "Output PDF file path (e.g. out.pdf)"), frames(),
       font_dirs(), font_aliases()}});
  // init takes a single positional and no options, so has_options is false for it.
  command.subcommands.push_back(
      SubcommandDef{"init",
                    "Initialize a new project directory",
                    {positional("directory", "DIRECTORY", "Directory to create the project in")}});
  command.subcommands.push_back(SubcommandDef{
      "play",
      "Open a .qmpkg package file in the native player window",
      {positional("package", "PACKAGE", "Path to the .qmpkg package file"), lookahead(), lookback()}});
  // Returns the same command so that calls can be chained.
  return command;
}

const cli::CommandDef& Args::command() {
  // The lambda runs once, under C++'s thread-safe static initialisation, and later calls return
  // the same object.
  static const cli::CommandDef definition = [] {
    cli::CommandDef def;
    def.name = "server";
    def.subcommand_required = true;
    def.help_on_no_args = true;
    // Appends to the freshly made def, so each subcommand appears only once.
    CliCommand::augment_subcommands(def);
    return def;
  }();
  return definition;
}

}  // namespace server
