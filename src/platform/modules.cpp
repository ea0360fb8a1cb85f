/*
 * Opens a module's file found by own_file, looks up its entry symbol and calls it with the
 * interface version to get the module's object, prefixing every failure with the module's name and
 * kind module_missing; module_failed reports a failure and ends the process.
 */
#include "platform/modules.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/own_files.hpp"
#include "platform/system_library.hpp"

namespace platform {

namespace {

// The symbol every module's entry point has (QM_MODULE_ENTRY).
constexpr const char* kEntrySymbol = "quillmote_module";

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
  if (!entry) return entry.error().prefixed(failure).as(common::ErrorKind::module_missing);
  // The entry point returns null when the version differs from the one the module was built with.
  void* made = reinterpret_cast<void* (*)(int)>(*entry)(interface.version);
  if (!made)
    return common::Error(failure + built_at + ": not the module of this build",
                         common::ErrorKind::module_missing);
  return made;
}

void module_failed(const common::Error& failure) {
  const std::string line = "error: " + failure.message + "\n";
  // _exit skips the flushing that exit does, so standard output is flushed first, keeping earlier
  // output ahead of the error line.
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  ::_exit(127);
}

}  // namespace platform
