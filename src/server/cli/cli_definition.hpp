#pragma once
// The command-line definition: what each subcommand declares (names, value
// names, value kinds, occurrence rules, defaults, help texts) and the typed
// values the parser produces from it. The matching itself is in
// cli_parse.cpp; the value readers in cli_values.cpp.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "server/cli/cli.hpp"

namespace server::cli {

enum class ValueKind {
  Path,        // any bytes
  Text,        // UTF-8
  Port,        // decimal integer 0..=65535
  U32,         // decimal integer 0..=4294967295
  U64,         // unsigned decimal integer 0..=18446744073709551615
  FrameList,   // comma-separated U32 items
  FontAlias,   // parse_font_alias
  Resolution,  // parse_target_resolution
  Flag,        // no value
};

enum class Occurrence { Positional, Once, Repeatable };

struct ArgDef {
  std::string_view id;
  char short_name = 0;         // 0: none
  std::string_view long_name;  // empty for a positional argument
  std::string_view value_name;
  ValueKind kind = ValueKind::Text;
  Occurrence occurrence = Occurrence::Once;
  std::optional<std::string_view> default_text;
  std::string_view help;

  bool positional() const { return occurrence == Occurrence::Positional; }
  bool flag() const { return kind == ValueKind::Flag; }
};

struct SubcommandDef {
  std::string_view name;
  std::string_view help;
  std::vector<ArgDef> args;  // in declaration order

  const ArgDef* find_long(std::string_view name) const;
  const ArgDef* find_short(char c) const;
  std::vector<const ArgDef*> positionals() const;
  bool has_options() const;
};

struct CommandDef {
  std::string_view name;  // "server"
  bool subcommand_required = false;
  bool help_on_no_args = false;
  std::vector<SubcommandDef> subcommands;

  const SubcommandDef* find(std::string_view name) const;
};

// One parsed value. Numbers of every numeric kind are held as 64-bit
// unsigned values, already checked against the kind's range.
using Value = std::variant<std::filesystem::path, std::string, std::uint64_t, std::vector<std::uint32_t>,
                           FontAlias, TargetResolution, bool>;

// Reads `text` as a value of `kind`. The error is the reason shown after
// "invalid value '…' for '…': ".
common::Result<Value> parse_value(ValueKind kind, std::string_view text);

// Decimal readers shared with the value parsers.
// Optional sign and digits, in the range of a 64-bit signed number, then
// within 0..=max.
common::Result<std::uint64_t> parse_signed_in_range(std::string_view text, std::uint64_t max);
// Optional "+" and digits, at most `max`.
common::Result<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

}  // namespace server::cli
