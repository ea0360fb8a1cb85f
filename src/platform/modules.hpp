#pragma once
// The modules of our own that a run opens when it first needs them (the
// commands, the syntax highlighter, the SVG renderer), all on one
// convention:
// - each is one file beside the executable, where the build puts it (or,
//   for the test and benchmark programs, which run elsewhere in the build
//   tree, where this build made it: own_files.hpp);
// - its interface is an abstract class of its own header, and its one entry
//   point, `void* quillmote_module(int version)` (QM_MODULE_ENTRY), gives
//   the module's one object, which lives as long as the process, or null
//   when `version` is not the interface version the module was built with;
// - a caller holds it in a `Module<T>` (the commands' launch; a render
//   context, renderer_core/render_context.hpp, for the other two) and asks
//   `get()` for a real use, whose failure (of kind `module_missing`) the
//   work that needs it returns as its own, or `try_get()` to prepare ahead
//   of a use (which drops the failure and leaves it to that use).

#include <mutex>
#include <optional>
#include <string_view>

#include "common/result.hpp"

namespace platform {

// What names a module, from the header of its interface.
struct ModuleInterface {
  const char* what;  // as its failure names it: "cannot load the WHAT module: …"
  const char* file;  // its file name
  int version;       // the interface version of this build
};

// The entry point of a module, opened and kept open for the rest of the
// process (callers ask once); `built_at` is where this build made it.
// Fails, with the loader's reason, when the module cannot be opened or lacks
// the entry point.
common::Result<void*> module_entry(std::string_view file, const char* built_at);

// The object a module's entry point makes for this build's interface
// version, or "cannot load the WHAT module: " and why there is none (of kind
// `module_missing`).
common::Result<void*> open_module(const ModuleInterface& interface, const char* built_at);

// Writes "error: " and the failure to standard error and ends the process
// with status 127, as a missing shared library ends a start.
[[noreturn]] void module_failed(const common::Error& failure);

// The module of interface `T`, opened at the first `get` or `try_get` of
// this holder, whichever thread makes it; a module that cannot be had stays
// so for the holder, and every use reports the same reason. The module
// itself stays loaded for the rest of the process, whatever its holders do
// (its object lives as long as the process), so opening it again is cheap.
template <class T>
class Module {
 public:
  Module(const ModuleInterface& interface, const char* built_at)
      : interface_(interface), built_at_(built_at) {}
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // For a real use: the module, or its failure for the work that needs it.
  common::Result<T*> get() const {
    const common::Result<void*>& o = opened();
    if (!o) return o.error();
    return static_cast<T*>(*o);
  }
  // Ahead of a use: the module, or null.
  T* try_get() const {
    const common::Result<void*>& o = opened();
    return o ? static_cast<T*>(*o) : nullptr;
  }

 private:
  const common::Result<void*>& opened() const {
    std::call_once(once_, [this] { opened_.emplace(open_module(interface_, built_at_)); });
    return *opened_;
  }

  ModuleInterface interface_;
  const char* built_at_;
  mutable std::once_flag once_;
  mutable std::optional<common::Result<void*>> opened_;
};

}  // namespace platform

// Defines the entry point of the module whose interface is named by
// `interface` (a platform::ModuleInterface): `make` is an expression giving
// the module's one object, evaluated at the first call of this build's
// version.
#define QM_MODULE_ENTRY(interface, make)                                                  \
  extern "C" __attribute__((visibility("default"))) void* quillmote_module(int version) { \
    if (version != (interface).version) return nullptr;                                   \
    return (make);                                                                        \
  }
