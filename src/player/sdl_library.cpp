/*
 * Opens the SDL library once per process and resolves each listed function into a global table.
 */
#include "player/sdl_library.hpp"

#include <mutex>

#include "platform/system_library.hpp"

namespace player::sdl {

namespace {

Library g_library;
std::once_flag g_once;
common::Status g_loaded;

common::Status open_library() {
  QM_TRY(const platform::SystemLibrary sdl, platform::SystemLibrary::open(kLibraryName, "window"));
// If any function is missing, the whole table is emptied, so no pointer is left behind.
#define QM_SDL_FIND(name)                                                           \
  if (common::Status found = sdl.find(g_library.name, "SDL_" #name); !found.ok()) { \
    g_library = Library{};                                                          \
    return found;                                                                   \
  }
  QM_SDL_FUNCTIONS(QM_SDL_FIND)
#undef QM_SDL_FIND
  return {};
}

}  // namespace

common::Status load_sdl() {
  // Concurrent first callers wait for a single open; its status is kept for every later call.
  std::call_once(g_once, [] { g_loaded = open_library(); });
  return g_loaded;
}

const Library& library() {
  return g_library;
}

}  // namespace player::sdl
