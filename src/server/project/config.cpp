/*
 * Reads the project's TOML configuration into a ProjectConfig. The file is read, checked as UTF-8
 * and parsed, and then its top-level keys are visited in the order the file lists them, so the
 * first wrongly typed value in the file is the one reported. Each recognized key has a reader that
 * returns the value or an error naming the key with its line and column, and unknown keys are
 * skipped. Relative font directories are resolved last, against the configuration file's own
 * directory.
 */
#include "server/project/config.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <limits>
#include <sstream>
#include <string>
#include <system_error>

#include "common/utf8.hpp"
#include "platform/file_io.hpp"

namespace server {

namespace {

// Uses toml++'s stream output of the node type, giving the type name shown in "invalid type"
// messages.
std::string type_name(const toml::node& node) {
  std::ostringstream out;
  out << node.type();
  return out.str();
}

std::string position(const toml::source_region& where) {
  return "line " + std::to_string(where.begin.line) + ", column " + std::to_string(where.begin.column);
}

common::Error wrong_value(std::string_view problem, std::string_view key, const toml::node& node) {
  return common::Error(std::string(problem) + " for key `" + std::string(key) + "` at " +
                       position(node.source()));
}

common::Error wrong_type(std::string_view expected, std::string_view key, const toml::node& node) {
  return wrong_value("invalid type: " + type_name(node) + ", expected " + std::string(expected), key, node);
}

// Orders positions by line, then by column within a line.
bool before(const toml::source_position& a, const toml::source_position& b) {
  return a.line != b.line ? a.line < b.line : a.column < b.column;
}

// toml++ keeps tables sorted by key; the checks must meet the entries in
// the order in which the file has them.
template <class Table>
auto in_document_order(Table& table) {
  // The pairs point into `table`, so the returned vector must not outlive it.
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (auto&& [key, node] : table) entries.emplace_back(&key, &node);
  // stable_sort keeps toml++'s key order for entries with equal positions.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return before(a.first->source().begin, b.first->source().begin);
  });
  return entries;
}

common::Result<std::uint32_t> read_fps(const toml::node& node) {
  const auto* integer = node.as_integer();
  if (!integer) return wrong_type("an integer from 0 to 4294967295", "fps", node);
  const std::int64_t value = integer->get();
  // TOML integers are 64-bit; the range is checked before narrowing, so -1 and 4294967296 are
  // refused instead of wrapping.
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
    return wrong_value(
        "invalid value: " + std::to_string(value) + ", expected an integer from 0 to 4294967295", "fps",
        node);
  }
  return static_cast<std::uint32_t>(value);
}

common::Result<std::vector<std::string>> read_directories(const toml::node& node) {
  const auto* array = node.as_array();
  if (!array) return wrong_type("an array of strings", "font_directories", node);
  std::vector<std::string> out;
  for (const toml::node& item : *array) {
    const auto* text = item.as_string();
    // The first non-string item fails the whole array, with the error at that item's position.
    if (!text) return wrong_type("a string", "font_directories", item);
    out.push_back(text->get());
  }
  return out;
}

common::Result<std::vector<std::pair<std::string, std::string>>> read_aliases(const toml::node& node) {
  const auto* table = node.as_table();
  if (!table) return wrong_type("a table of strings", "font-aliases", node);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, value] : in_document_order(*table)) {
    const auto* text = value->as_string();
    const std::string name(key->str());
    // The error names the nested key, e.g. "font-aliases.serif".
    if (!text) return wrong_type("a string", "font-aliases." + name, *value);
    out.emplace_back(name, text->get());
  }
  return out;
}

// An absolute entry is kept as written; with base "/p", the entry "fonts" becomes "/p/fonts".
std::string resolve_against(const std::filesystem::path& base, const std::string& entry) {
  const std::filesystem::path p(entry);
  if (p.is_absolute()) return entry;
  return (base / p).native();
}

// The directory that holds the configuration file, absolute and with links
// resolved, so that the start-up (launch directory) and a reload (project
// directory as working directory) name the same folder the same way.
std::filesystem::path config_directory(const std::filesystem::path& path) {
  // If absolute fails, the plain parent of `path` is used; if weakly_canonical fails, the absolute
  // but unresolved directory is used.
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(path, ec).parent_path();
  if (ec) return path.parent_path();
  std::filesystem::path canonical = std::filesystem::weakly_canonical(dir, ec);
  return ec ? dir : canonical;
}

}  // namespace

common::Result<ProjectConfig> ProjectConfig::load(const std::filesystem::path& path) {
  auto text = platform::read_file(path);
  if (!text) return std::move(text).error();
  if (!common::is_valid_utf8(*text)) return common::not_utf8_error();

  toml::table document;
  try {
    // The path is passed as the source name; a syntax error is reported from the parse_error as
    // its description and begin position.
    document = toml::parse(*text, path.native());
  } catch (const toml::parse_error& e) {
    return common::Error(std::string(e.description()) + " at " + position(e.source()));
  }

  ProjectConfig config;
  // TOML forbids a key twice in one table, so each field is set at most once here.
  for (const auto& [key, node] : in_document_order(document)) {
    const std::string_view name = key->str();
    if (name == "fps") {
      auto fps = read_fps(*node);
      if (!fps) return std::move(fps).error();
      config.fps = *fps;
    } else if (name == "prologue") {
      const auto* text_value = node->as_string();
      if (!text_value) return wrong_type("a string", "prologue", *node);
      config.prologue = text_value->get();
    } else if (name == "font_directories") {
      auto dirs = read_directories(*node);
      if (!dirs) return std::move(dirs).error();
      config.font_directories = std::move(*dirs);
    } else if (name == "font-aliases") {
      auto aliases = read_aliases(*node);
      if (!aliases) return std::move(aliases).error();
      config.font_aliases = std::move(*aliases);
    }
  }

  // The filesystem is consulted only when there is something to resolve.
  if (!config.font_directories.empty()) {
    const std::filesystem::path base = config_directory(path);
    for (std::string& dir : config.font_directories) dir = resolve_against(base, dir);
  }
  return config;
}

}  // namespace server
