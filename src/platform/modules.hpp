#pragma once
// The modules of our own that a run opens when it first needs them (the
// commands, the syntax highlighter, the SVG renderer): each lives beside the
// executable, where the build puts it, or else where this build made it
// (for the test and benchmark programs, which live elsewhere).

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace platform {

// The entry point `symbol` of the module `file`, opened and kept open for
// the rest of the process (callers ask once); `built_at` is where this build
// made it. Fails, with the reason module_failed shows, when the module
// cannot be opened or lacks the entry point.
common::Result<void*> module_entry(std::string_view file, const char* built_at, const char* symbol);

// What the module's entry point (a `T* (*)(int version)`) makes for this
// build's interface version, or why there is nothing: a module that makes
// nothing is not this build's.
template <class T>
common::Result<T*> open_module(std::string_view file, const char* built_at, const char* symbol, int version) {
  QM_TRY(void* entry, module_entry(file, built_at, symbol));
  T* made = reinterpret_cast<T* (*)(int)>(entry)(version);
  if (!made) return common::Error(std::string(built_at) + ": not the module of this build");
  return made;
}

// Ends the process, as a missing shared library ends a start (status 127),
// for a module that a run needs and cannot have: "error: cannot load the
// <what> module: <why>". Only a run's real use of a module comes here;
// preparing one ahead of its use drops the failure and leaves it to that use.
[[noreturn]] void module_failed(std::string_view what, std::string_view why);

}  // namespace platform
