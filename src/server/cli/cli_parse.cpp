// Matching the process's arguments against the definition, the help and
// usage texts, and taking the typed values out into `Args`.

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "common/utf8.hpp"
#include "server/cli/cli_definition.hpp"

namespace server {

namespace {

using cli::ArgDef;
using cli::CommandDef;
using cli::Occurrence;
using cli::SubcommandDef;
using cli::Value;
using cli::ValueKind;

// Shared by the "help" row of the top help and the help text of the help command itself.
constexpr std::string_view kHelpCommandHelp = "Print this message or the help of the given subcommand(s)";

// ---- texts ---------------------------------------------------------------

std::string bin_name(const std::vector<std::string>& argv) {
  // Strips directories at '/': "/usr/bin/tool" becomes "tool". An empty argv, an empty argv[0], or
  // one ending in '/' falls back to the fixed name.
  if (argv.empty() || argv[0].empty()) return "quillmote";
  std::string_view p = argv[0];
  const std::size_t slash = p.find_last_of('/');
  if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
  return p.empty() ? std::string("quillmote") : common::utf8_lossy(p);
}

// Every user token echoed in a message goes through here, so invalid UTF-8 bytes cannot leak into
// the output.
std::string shown(std::string_view text) {
  return common::utf8_lossy(text);
}

// "--port <PORT>", "--write-tree", "<JSON_PATH>".
std::string display_name(const ArgDef& a) {
  if (a.positional()) return "<" + std::string(a.value_name) + ">";
  std::string out = "--" + std::string(a.long_name);
  if (!a.flag()) out += " <" + std::string(a.value_name) + ">";
  return out;
}

// With no subcommand this gives "Usage: BIN <COMMAND>". Otherwise it adds "[OPTIONS]" when the
// subcommand has options, then each positional's value name in declaration order.
std::string usage_line(std::string_view bin, const SubcommandDef* sub) {
  std::string out = "Usage: " + std::string(bin);
  if (!sub) return out + " <COMMAND>";
  out += " " + std::string(sub->name);
  if (sub->has_options()) out += " [OPTIONS]";
  for (const ArgDef* p : sub->positionals()) out += " <" + std::string(p->value_name) + ">";
  return out;
}

struct Row {
  std::string left;
  std::string right;
};

// Pads every left text to the longest one plus two spaces, so all right texts start in one column.
// With lefts "a" and "abc", "a" gets 4 spaces and "abc" gets 2. A row with an empty right text
// gets no padding.
void append_rows(std::string& out, std::string_view heading, const std::vector<Row>& rows) {
  std::size_t width = 0;
  for (const Row& r : rows) width = std::max(width, r.left.size());
  out += heading;
  out += ":\n";
  for (const Row& r : rows) {
    std::string line = "  " + r.left;
    if (!r.right.empty()) {
      line.append(width - r.left.size() + 2, ' ');
      line += r.right;
    }
    out += line;
    out += '\n';
  }
}

// The "help" row always follows the defined subcommands, and -h/--help is the only option listed.
std::string top_help(const CommandDef& def, std::string_view bin) {
  std::string out = std::string(def.name) + "\n\n" + usage_line(bin, nullptr) + "\n\n";
  std::vector<Row> commands;
  for (const SubcommandDef& s : def.subcommands)
    commands.push_back({std::string(s.name), std::string(s.help)});
  commands.push_back({"help", std::string(kHelpCommandHelp)});
  append_rows(out, "Commands", commands);
  out += '\n';
  append_rows(out, "Options", {{"-h, --help", "Print help"}});
  return out;
}

// A default is appended as "[default: X]" after the help text. Options with no short name get four
// spaces so their long names line up under "-x, ". The Arguments section appears only when there
// are positionals, and the help option is always listed last.
std::string subcommand_help(const SubcommandDef& sub, std::string_view bin) {
  std::string out = std::string(sub.help) + "\n\n" + usage_line(bin, &sub) + "\n\n";
  std::vector<Row> positionals;
  std::vector<Row> options;
  for (const ArgDef& a : sub.args) {
    std::string right(a.help);
    if (a.default_text) {
      if (!right.empty()) right += ' ';
      right += "[default: " + std::string(*a.default_text) + "]";
    }
    if (a.positional()) {
      positionals.push_back({display_name(a), right});
    } else {
      std::string left = a.short_name ? std::string("-") + a.short_name + ", " : std::string("    ");
      left += display_name(a);
      options.push_back({left, right});
    }
  }
  options.push_back({"-h, --help", "Print help"});
  if (!positionals.empty()) {
    append_rows(out, "Arguments", positionals);
    out += '\n';
  }
  append_rows(out, "Options", options);
  return out;
}

std::string help_command_help(std::string_view bin) {
  return std::string(kHelpCommandHelp) + "\n\nUsage: " + std::string(bin) +
         " help [COMMAND]\n\nArguments:\n  [COMMAND]  Print help for the subcommand\n";
}

// help_exit differs only in status 0, a true second field and the bare text. A usage error always
// ends with the usage line and the "--help" hint.
ParseExit usage_error(std::string_view bin, const SubcommandDef* sub, const std::string& message) {
  return ParseExit{
      kUsageErrorStatus, false,
      "error: " + message + "\n\n" + usage_line(bin, sub) + "\n\nFor more information, try '--help'.\n"};
}

ParseExit help_exit(std::string text) {
  return ParseExit{0, true, std::move(text)};
}

// A suggestion for a mistyped name: the closest candidate within a small
// edit distance.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

std::string suggestion(std::string_view typed, const std::vector<std::string>& candidates,
                       std::string_view what, std::string_view prefix = {}) {
  std::string best;
  std::size_t best_distance = static_cast<std::size_t>(-1);
  for (const std::string& c : candidates) {
    const std::size_t d = edit_distance(typed, c);
    // Close enough: at most one edit in three characters.
    if (d * 3 <= std::max(typed.size(), c.size()) && d < best_distance) {
      best_distance = d;
      best = c;
    }
  }
  // With no close candidate the tip is empty, and the message is unchanged.
  if (best.empty()) return {};
  return "\n\n  tip: a similar " + std::string(what) + " exists: '" + std::string(prefix) + best + "'";
}

// ---- matching ------------------------------------------------------------

// Values by argument id, in the order in which they were given.
using Matches = std::map<std::string_view, std::vector<Value>>;

// A token that stands for an option rather than a value: "-x", "--x", "--",
// but not "-" or a negative number such as "-1".
bool looks_like_option(std::string_view token) {
  // "-" and "-1" count as values; "--" and "-x" count as options.
  if (token.size() < 2 || token[0] != '-') return false;
  return !(token[1] >= '0' && token[1] <= '9');
}

// Walks argv from `first`. It stops at the first error or help request; otherwise it checks
// positionals, fills defaults and returns the values by id.
std::variant<Matches, ParseExit> match_subcommand(const SubcommandDef& sub, std::string_view bin,
                                                  const std::vector<std::string>& argv, std::size_t first) {
  Matches matches;
  const std::vector<const ArgDef*> positionals = sub.positionals();
  std::size_t next_positional = 0;
  bool only_positionals = false;

  // A second use of a Once option fails before its text is read. A parse failure echoes the text,
  // the option and the reader's reason.
  auto record = [&](const ArgDef& arg, std::string_view text) -> std::optional<ParseExit> {
    auto& values = matches[arg.id];
    if (arg.occurrence == Occurrence::Once && !values.empty()) {
      return usage_error(bin, &sub, "the argument '" + display_name(arg) + "' cannot be used multiple times");
    }
    auto value = cli::parse_value(arg.kind, text);
    if (!value) {
      return usage_error(
          bin, &sub,
          "invalid value '" + shown(text) + "' for '" + display_name(arg) + "': " + value.error().message);
    }
    values.push_back(std::move(*value));
    return std::nullopt;
  };

  for (std::size_t i = first; i < argv.size(); ++i) {
    const std::string_view token = argv[i];
    const ArgDef* option = nullptr;
    std::optional<std::string_view> attached;  // a value given in the same token

    // Only the first "--" switches modes; later ones become positional values.
    if (!only_positionals && token == "--") {
      only_positionals = true;
      continue;
    }
    if (!only_positionals && token.starts_with("--")) {
      std::string_view name = token.substr(2);
      const std::size_t eq = name.find('=');
      // "--port=8080" splits at the first '=' into name "port" and value "8080". "--port="
      // attaches an empty value.
      if (eq != std::string_view::npos) {
        attached = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      // Compared after the '=' split, so "--help=x" also prints help.
      if (name == "help") return help_exit(subcommand_help(sub, bin));
      option = sub.find_long(name);
      if (!option) {
        // "help" is offered as a candidate alongside every long option name.
        std::vector<std::string> names{"help"};
        for (const ArgDef& a : sub.args) {
          if (!a.positional()) names.push_back(std::string(a.long_name));
        }
        return usage_error(
            bin, &sub,
            "unexpected argument '--" + shown(name) + "' found" + suggestion(name, names, "argument", "--"));
      }
    } else if (!only_positionals && looks_like_option(token)) {
      // Only the character after '-' picks the option. Any token starting with "-h" prints help.
      const char c = token[1];
      if (c == 'h') return help_exit(subcommand_help(sub, bin));
      option = sub.find_short(c);
      if (!option) return usage_error(bin, &sub, "unexpected argument '" + shown(token) + "' found");
      // "-p8080" and "-p=8080" both attach "8080". Because attached text on a flag is an error,
      // short flags cannot be combined in one token.
      if (token.size() > 2) {
        std::string_view rest = token.substr(2);  // "-p8080" or "-p=8080"
        if (rest.starts_with('=')) rest.remove_prefix(1);
        attached = rest;
      }
    }

    if (option && option->flag()) {
      if (attached) {
        return usage_error(bin, &sub,
                           "unexpected value '" + shown(*attached) + "' for '" + display_name(*option) +
                               "' found; no more were expected");
      }
      // A flag is recorded with empty text, which the Flag reader turns into true.
      if (auto failure = record(*option, {})) return *failure;
      continue;
    }
    if (option) {
      std::string_view text;
      if (attached) {
        text = *attached;
      } else if (i + 1 < argv.size() && !looks_like_option(argv[i + 1])) {
        text = argv[++i];
      } else {
        return usage_error(bin, &sub,
                           "a value is required for '" + display_name(*option) + "' but none was supplied");
      }
      if (auto failure = record(*option, text)) return *failure;
      continue;
    }

    // More bare tokens than declared positionals is an error.
    if (next_positional >= positionals.size()) {
      return usage_error(bin, &sub, "unexpected argument '" + shown(token) + "' found");
    }
    if (auto failure = record(*positionals[next_positional++], token)) return *failure;
  }

  // All missing positionals are listed in one message.
  if (next_positional < positionals.size()) {
    std::string message = "the following required arguments were not provided:";
    for (std::size_t k = next_positional; k < positionals.size(); ++k) {
      message += "\n  " + display_name(*positionals[k]);
    }
    return usage_error(bin, &sub, message);
  }
  // Defaults go through the option's own reader, like a typed value.
  for (const ArgDef& a : sub.args) {
    // A default fills only an id with no given value; a Repeatable option then gets a single
    // default entry. A default that does not parse is a definition fault and aborts.
    if (a.default_text && matches[a.id].empty()) {
      auto value = cli::parse_value(a.kind, *a.default_text);
      if (!value) {
        std::fprintf(stderr, "fatal error: the default of '%s' does not parse\n", std::string(a.id).c_str());
        std::abort();
      }
      matches[a.id].push_back(std::move(*value));
    }
  }
  return matches;
}

// ---- extraction (the take_arg family) -------------------------------------

// The definition and the extraction agree on every id and type; a mismatch
// is a fault of the definition, reported and fatal.
[[noreturn]] void definition_fault(std::string_view id) {
  std::fprintf(stderr,
               "fatal error: the command-line definition has no value of the expected type for '%s'\n",
               std::string(id).c_str());
  std::abort();
}

template <class T>
const T& get_as(const Value& v, std::string_view id) {
  const T* p = std::get_if<T>(&v);
  if (!p) definition_fault(id);
  return *p;
}

template <class T>
T convert(const Value& v, std::string_view id) {
  // Every numeric kind is stored as uint64_t and narrowed here. Its range was already checked in
  // parse_value, so a port read as uint16_t keeps its value.
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    return static_cast<T>(get_as<std::uint64_t>(v, id));
  } else {
    return get_as<T>(v, id);
  }
}

template <class T>
std::optional<T> take_optional(Matches& m, std::string_view id) {
  // Returns the first value and erases the entry, so each id is taken at most once.
  auto it = m.find(id);
  if (it == m.end() || it->second.empty()) return std::nullopt;
  T value = convert<T>(it->second.front(), id);
  m.erase(it);
  return value;
}

template <class T>
T take_required(Matches& m, std::string_view id) {
  // A required id with no value is a definition fault. Required options must therefore have a
  // default or be positionals.
  auto value = take_optional<T>(m, id);
  if (!value) definition_fault(id);
  return std::move(*value);
}

template <class T>
std::vector<T> take_list(Matches& m, std::string_view id) {
  std::vector<T> out;
  auto it = m.find(id);
  // An id never given yields an empty list.
  if (it == m.end()) return out;
  for (const Value& v : it->second) out.push_back(convert<T>(v, id));
  m.erase(it);
  return out;
}

// `--frames` occurrences joined into one list; absent when none was given.
std::optional<std::vector<std::uint32_t>> take_frame_list(Matches& m, std::string_view id) {
  // "--frames 1,2 --frames 5" gives [1, 2, 5].
  auto it = m.find(id);
  if (it == m.end() || it->second.empty()) return std::nullopt;
  std::vector<std::uint32_t> out;
  for (const Value& v : it->second) {
    const auto& items = get_as<std::vector<std::uint32_t>>(v, id);
    out.insert(out.end(), items.begin(), items.end());
  }
  m.erase(it);
  return out;
}

bool take_flag(Matches& m, std::string_view id) {
  return take_optional<bool>(m, id).value_or(false);
}

// The members that the render commands share; threads, frames and the
// target resolution where the command has them.
template <class Command>
void take_render_inputs(Command& c, Matches& m) {
  using std::filesystem::path;
  c.json_path = take_required<path>(m, "json_path");
  // The requires-expression checks at compile time whether the command type has the member.
  // Commands without it skip that id.
  if constexpr (requires { c.threads; }) c.threads = take_optional<std::uint64_t>(m, "threads");
  if constexpr (requires { c.frames; }) c.frames = take_frame_list(m, "frames");
  c.font_dirs = take_list<path>(m, "font_dirs");
  c.font_aliases = take_list<FontAlias>(m, "font_aliases");
  if constexpr (requires { c.target_resolution; })
    c.target_resolution = take_optional<TargetResolution>(m, "target_resolution");
}

// Chooses the command type by subcommand name. Every id string must match the definition, or
// take_required or get_as aborts.
CliCommand extract(std::string_view name, Matches& m) {
  using std::filesystem::path;
  if (name == "open") {
    cli::Open c;
    c.port = take_required<std::uint16_t>(m, "port");
    c.token = take_optional<std::string>(m, "token");
    c.directory = take_required<path>(m, "directory");
    return c;
  }
  if (name == "render-png") {
    cli::RenderPng c;
    take_render_inputs(c, m);
    c.output_dir = take_required<path>(m, "output_dir");
    c.write_scene_tree = take_flag(m, "write_tree");
    return c;
  }
  if (name == "render-video") {
    cli::RenderVideo c;
    take_render_inputs(c, m);
    c.output_file = take_required<path>(m, "output_file");
    c.fps = take_required<std::uint32_t>(m, "fps");
    c.codec = take_required<std::string>(m, "codec");
    c.crf = take_required<std::uint32_t>(m, "crf");
    return c;
  }
  if (name == "render-pdf") {
    cli::RenderPdf c;
    take_render_inputs(c, m);
    c.output_file = take_required<path>(m, "output_file");
    return c;
  }
  if (name == "init") {
    cli::Init c;
    c.directory = take_required<path>(m, "directory");
    return c;
  }
  if (name == "play") {
    cli::Play c;
    c.package = take_required<path>(m, "package");
    c.lookahead = take_required<std::uint32_t>(m, "lookahead");
    c.lookback = take_required<std::uint32_t>(m, "lookback");
    return c;
  }
  definition_fault(name);
}

}  // namespace

std::variant<Args, ParseExit> Args::try_parse(const std::vector<std::string>& argv) {
  const CommandDef& def = command();
  const std::string bin = bin_name(argv);

  // With no arguments the top help is printed with the usage error status rather than 0.
  if (argv.size() <= 1) {
    // Started without arguments: the help, as an error.
    return ParseExit{kUsageErrorStatus, false, top_help(def, bin)};
  }

  // The command itself has only the help options before its subcommand.
  std::size_t i = 1;
  const std::string_view first = argv[1];
  // Only argv[1] is checked for the help options.
  if (first == "-h" || first == "--help") return help_exit(top_help(def, bin));
  if (first == "--") {
    i = 2;
  } else if (first.size() > 1 && first[0] == '-') {
    return usage_error(bin, nullptr, "unexpected argument '" + shown(first) + "' found");
  }
  if (i >= argv.size()) {
    return usage_error(bin, nullptr, "a subcommand is required but one was not provided");
  }

  const std::string_view name = argv[i];
  std::vector<std::string> names;
  for (const SubcommandDef& s : def.subcommands) names.emplace_back(s.name);
  names.emplace_back("help");

  if (name == "help") {
    // "help" alone prints the top help. "help X Y" rejects Y, and "help help" shows the help
    // command's own text.
    if (i + 1 >= argv.size()) return help_exit(top_help(def, bin));
    const std::string_view target = argv[i + 1];
    if (i + 2 < argv.size())
      return usage_error(bin, nullptr, "unexpected argument '" + shown(argv[i + 2]) + "' found");
    if (target == "help" || target == "-h" || target == "--help") return help_exit(help_command_help(bin));
    if (const SubcommandDef* sub = def.find(target)) return help_exit(subcommand_help(*sub, bin));
    return usage_error(
        bin, nullptr,
        "unrecognized subcommand '" + shown(target) + "'" + suggestion(target, names, "subcommand"));
  }

  const SubcommandDef* sub = def.find(name);
  if (!sub) {
    return usage_error(
        bin, nullptr,
        "unrecognized subcommand '" + shown(name) + "'" + suggestion(name, names, "subcommand"));
  }
  // Matching starts after the subcommand name; a leading "--" was skipped above.
  auto matched = match_subcommand(*sub, bin, argv, i + 1);
  if (auto* exit = std::get_if<ParseExit>(&matched)) return std::move(*exit);
  Matches& m = std::get<Matches>(matched);
  return Args{extract(sub->name, m)};
}

}  // namespace server
