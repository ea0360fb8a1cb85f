/*
 * Wraps the dynamic loader: open_shared_object opens with lazy binding and local symbols and turns
 * a null handle into an error with the loader's text, while SystemLibrary::open prefixes that
 * error with the library's description and missing builds the error for an absent symbol.
 */
#include "platform/system_library.hpp"

#include <dlfcn.h>

#include <string>

namespace platform {

common::Result<void*> open_shared_object(const char* path) {
  void* handle = ::dlopen(path, RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    // dlerror may give null; then the path alone names the failure.
    return common::Error(why ? why : std::string(path) + ": cannot be loaded");
  }
  return handle;
}

void* shared_object_symbol(void* handle, const char* symbol) {
  return ::dlsym(handle, symbol);
}

common::Result<SystemLibrary> SystemLibrary::open(const char* soname, const char* what) {
  common::Result<void*> handle = open_shared_object(soname);
  if (!handle)
    return handle.error().prefixed(std::string("cannot load the ") + what + " library " + soname + ": ");
  return SystemLibrary(*handle, soname, what);
}

common::Error SystemLibrary::missing(const char* symbol) const {
  return common::Error(std::string("the ") + what_ + " library " + soname_ + " has no " + symbol);
}

}  // namespace platform
