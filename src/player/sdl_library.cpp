#include "player/sdl_library.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace player::sdl {

namespace {

Library g_library;
std::once_flag g_once;
common::Status g_loaded;

common::Status open_library() {
  // Kept open until the process ends: SDL's own threads and handlers may
  // run as long as it does.
  void* handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return common::Error(std::string("cannot load the window library ") + kLibraryName + ": " +
                         (why ? why : "unknown reason"));
  }
#define QM_SDL_FIND(name)                                                                           \
  g_library.name = reinterpret_cast<decltype(g_library.name)>(::dlsym(handle, "SDL_" #name));       \
  if (!g_library.name) {                                                                            \
    g_library = Library{};                                                                          \
    return common::Error(std::string("the window library ") + kLibraryName + " has no SDL_" #name); \
  }
  QM_SDL_FUNCTIONS(QM_SDL_FIND)
#undef QM_SDL_FIND
  return {};
}

}  // namespace

common::Status load_sdl() {
  std::call_once(g_once, [] { g_loaded = open_library(); });
  return g_loaded;
}

const Library& library() {
  return g_library;
}

}  // namespace player::sdl
