#pragma once
// The bytes of a file, for comparing what a command wrote; empty when the
// file cannot be read.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qm_test {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace qm_test
