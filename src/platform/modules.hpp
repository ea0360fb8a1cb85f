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
// - a caller holds it in a `Module<T>` and asks `get()` for a real use
//   (which fails the work that needs it when the module cannot be had) or
//   `try_get()` to prepare ahead of a use (which drops the failure and
//   leaves it to that use).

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
// version, or "cannot load the WHAT module: " and why there is none.
common::Result<void*> open_module(const ModuleInterface& interface, const char* built_at);

// A module a run's real use cannot have fails the work it is part of (a
// frame, a page), not the process: the use goes on as for an input it
// cannot draw, and notes the failure here; the work that started it (the
// one that evaluates a scene or draws it) takes the note from its thread and
// fails with it.
void note_module_failure(const common::Error& failure);
// This thread's first failure noted since the last take, forgotten here.
std::optional<common::Error> take_module_failure();

// The process's first failure noted, if any (kept; a worker process hands
// it to the process that started it).
[[nodiscard]] std::optional<common::Error> first_module_failure();

// Writes "error: " and the failure to standard error and ends the process
// with status 127, as a missing shared library ends a start.
[[noreturn]] void module_failed(const common::Error& failure);
// module_failed with the process's first failure noted, if any: a command
// that fails once a module it needed could not be had ends so, whatever
// failure reached it first.
void end_if_module_failed();

// The module of interface `T`, opened at the first `get` or `try_get`,
// whichever thread makes it; a module that cannot be had stays so, and every
// use reports the same reason. Objects of this type are never destroyed:
// threads may use the module until the process ends.
template <class T>
class Module {
 public:
  Module(const ModuleInterface& interface, const char* built_at)
      : interface_(interface), built_at_(built_at) {}

  // For a real use: the module, or the failure, noted for the work that
  // needs it (note_module_failure).
  common::Result<T*> get() const {
    const common::Result<void*>& o = opened();
    if (!o) {
      note_module_failure(o.error());
      return o.error();
    }
    return static_cast<T*>(*o);
  }
  // Ahead of a use: the module, or null.
  T* try_get() const {
    const common::Result<void*>& o = opened();
    return o ? static_cast<T*>(*o) : nullptr;
  }

 private:
  const common::Result<void*>& opened() const {
    // Never destroyed, as the module itself.
    static const common::Result<void*>* const o =
        new common::Result<void*>(open_module(interface_, built_at_));
    return *o;
  }

  ModuleInterface interface_;
  const char* built_at_;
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
