#pragma once
// The project configuration, `quillmote.toml` at the project's root.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace server {

struct ProjectConfig {
  std::uint32_t fps = 24;               // `fps`
  std::optional<std::string> prologue;  // `prologue`: a Python file; an empty text counts as set
  // `font_directories`. A relative entry is resolved against the directory
  // that holds the configuration file, so it names the same directory
  // whatever the working directory is when the file is (re)loaded.
  std::vector<std::string> font_directories;
  // `font-aliases`: generic family → installed family, in document order;
  // each family occurs once.
  std::vector<std::pair<std::string, std::string>> font_aliases;

  bool operator==(const ProjectConfig&) const = default;

  // Reads the configuration file at `path` (the file itself, not the
  // project directory). Keys other than the four above are ignored. The
  // error carries one message: the system's for a file that cannot be read,
  // "stream did not contain valid UTF-8", or the TOML reader's for a syntax
  // error or the first value (in document order) of the wrong kind.
  static common::Result<ProjectConfig> load(const std::filesystem::path& path);
};

}  // namespace server
