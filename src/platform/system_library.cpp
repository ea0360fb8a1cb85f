#include "platform/system_library.hpp"

#include <dlfcn.h>

#include <string>

namespace platform {

common::Result<SystemLibrary> SystemLibrary::open(const char* soname, const char* what) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return common::Error(std::string("cannot load the ") + what + " library " + soname + ": " +
                         (why ? why : "unknown reason"));
  }
  return SystemLibrary(handle, soname, what);
}

void* SystemLibrary::lookup(const char* symbol) const {
  return ::dlsym(handle_, symbol);
}

common::Error SystemLibrary::missing(const char* symbol) const {
  return common::Error(std::string("the ") + what_ + " library " + soname_ + " has no " + symbol);
}

}  // namespace platform
