#include "platform/modules.hpp"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/own_files.hpp"
#include "platform/system_library.hpp"

namespace platform {

namespace {

// The symbol every module's entry point has (QM_MODULE_ENTRY).
constexpr const char* kEntrySymbol = "quillmote_module";

thread_local std::optional<common::Error> t_failure;

std::mutex g_first_mutex;
std::optional<common::Error> g_first;

}  // namespace

common::Result<void*> module_entry(std::string_view file, const char* built_at) {
  QM_TRY(const std::string path, own_file(file, built_at, OwnFileUse::Load));
  QM_TRY(void* handle, open_shared_object(path.c_str()));
  void* entry = shared_object_symbol(handle, kEntrySymbol);
  if (!entry) return common::Error(path + ": not the module of this build");
  return entry;
}

common::Result<void*> open_module(const ModuleInterface& interface, const char* built_at) {
  const std::string failure = std::string("cannot load the ") + interface.what + " module: ";
  common::Result<void*> entry = module_entry(interface.file, built_at);
  if (!entry) return entry.error().prefixed(failure);
  void* made = reinterpret_cast<void* (*)(int)>(*entry)(interface.version);
  if (!made) return common::Error(failure + built_at + ": not the module of this build");
  return made;
}

void note_module_failure(const common::Error& failure) {
  if (!t_failure) t_failure = failure;
  std::lock_guard lock(g_first_mutex);
  if (!g_first) g_first = failure;
}

std::optional<common::Error> take_module_failure() {
  std::optional<common::Error> taken = std::move(t_failure);
  t_failure.reset();
  return taken;
}

std::optional<common::Error> first_module_failure() {
  std::lock_guard lock(g_first_mutex);
  return g_first;
}

void end_if_module_failed() {
  if (std::optional<common::Error> first = first_module_failure()) module_failed(*first);
}

void module_failed(const common::Error& failure) {
  const std::string line = "error: " + failure.message + "\n";
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  ::_exit(127);
}

}  // namespace platform
