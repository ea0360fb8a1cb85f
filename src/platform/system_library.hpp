#pragma once
// A library of the system that we open ourselves when a run first needs it,
// rather than name it to the linker: what only one command or one kind of
// input uses (the window library for `play`, the zip library for packages
// and OpenRaster pictures) then costs the other runs nothing at start-up.

#include "common/result.hpp"

namespace platform {

class SystemLibrary {
 public:
  // Opens the library by its soname, binding every symbol now, and keeps it
  // open until the process ends (its threads and handlers may run as long
  // as it does). Fails with "cannot load the WHAT library SONAME: " and the
  // loader's reason; `soname` and `what` must outlive the object.
  static common::Result<SystemLibrary> open(const char* soname, const char* what);

  // Points `function` at the library's `symbol`; fails with
  // "the WHAT library SONAME has no SYMBOL".
  template <class F>
  common::Status find(F*& function, const char* symbol) const {
    void* found = lookup(symbol);
    if (!found) return missing(symbol);
    function = reinterpret_cast<F*>(found);
    return {};
  }

 private:
  SystemLibrary(void* handle, const char* soname, const char* what)
      : handle_(handle), soname_(soname), what_(what) {}
  [[nodiscard]] void* lookup(const char* symbol) const;
  [[nodiscard]] common::Error missing(const char* symbol) const;

  void* handle_;
  const char* soname_;
  const char* what_;
};

}  // namespace platform
