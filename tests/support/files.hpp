#pragma once
// Files in tests: writing an input, reading back what a command wrote,
// listing the names a directory holds, and the form of the hidden name a
// whole-file replacement writes first.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "support/temp_dir.hpp"

namespace qm_test {

// The bytes of a file; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes `text` to `name` in `dir` and returns the file's path.
inline std::string write_file(const TempDir& dir, const std::string& name, const std::string& text) {
  const std::string path = dir / name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// The names of the entries of `dir` (not of its subdirectories).
inline std::set<std::string> files_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().native());
  return names;
}

// True when `name` is that of the hidden file beside a name that
// platform::FileReplacement replaces (".qm-", a process id, "-", a number,
// ".tmp", then the suffix asked for) and ends with `end`.
inline bool is_hidden_replacement(const std::string& name, const std::string& end) {
  static const std::regex form(R"(\.qm-[0-9]+-[0-9]+\.tmp.*)");
  return std::regex_match(name, form) && name.ends_with(end);
}

}  // namespace qm_test
