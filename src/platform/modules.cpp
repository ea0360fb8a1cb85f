#include "platform/modules.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

void module_failed(std::string_view what, std::string_view why) {
  const std::string line =
      "error: cannot load the " + std::string(what) + " module: " + std::string(why) + "\n";
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  ::_exit(127);
}

common::Result<void*> module_entry(std::string_view file, const char* built_at, const char* symbol) {
  std::vector<std::string> candidates;
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) candidates.push_back((exe.parent_path() / file).native());
  if (candidates.empty() || candidates.front() != built_at) candidates.emplace_back(built_at);
  for (const std::string& path : candidates) {
    if (::access(path.c_str(), F_OK) != 0) continue;
    // Bound lazily, as the executable's own libraries are: binding every
    // call of a module's libraries up front costs more than most runs use.
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
      const char* error = ::dlerror();
      return common::Error(error ? error : path + ": cannot be loaded");
    }
    void* entry = ::dlsym(handle, symbol);
    if (!entry) return common::Error(path + ": not the module of this build");
    return entry;
  }
  return common::Error(std::string(file) + " is missing beside the executable");
}

}  // namespace platform
