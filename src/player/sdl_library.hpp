#pragma once
// SDL as the window layer (window.cpp) uses it, opened at run time: only
// `play` shows a window, and SDL brings the display and sound stacks
// (X11 extensions, Wayland, GL, PulseAudio, ALSA, codecs) that every other
// command would otherwise map and relocate at start-up. The window layer
// calls SDL by SDL's own names; with this header included, each of them
// goes through the table that `load_sdl` fills.

#include <SDL2/SDL.h>

#include "common/result.hpp"

// Every SDL function the window layer calls, without the "SDL_" prefix.
#define QM_SDL_FUNCTIONS(X)     \
  X(CreateRGBSurfaceWithFormat) \
  X(CreateWindow)               \
  X(DestroyWindow)              \
  X(FreeSurface)                \
  X(GetDisplayBounds)           \
  X(GetError)                   \
  X(GetNumVideoDrivers)         \
  X(GetVideoDriver)             \
  X(GetWindowFlags)             \
  X(GetWindowSizeInPixels)      \
  X(GetWindowSurface)           \
  X(Init)                       \
  X(InitSubSystem)              \
  X(PollEvent)                  \
  X(Quit)                       \
  X(SetHint)                    \
  X(SetWindowFullscreen)        \
  X(UpdateWindowSurface)        \
  X(UpperBlit)                  \
  X(WaitEvent)                  \
  X(WaitEventTimeout)

namespace player::sdl {

struct Library {
#define QM_SDL_POINTER(name) decltype(&::SDL_##name) name = nullptr;
  QM_SDL_FUNCTIONS(QM_SDL_POINTER)
#undef QM_SDL_POINTER
};

// The name the library is opened by (its soname).
inline constexpr const char* kLibraryName = "libSDL2-2.0.so.0";

// Opens the library and finds every function, once per process; later
// calls give the first call's outcome. Fails with a message naming the
// library and the loader's reason.
common::Status load_sdl();

// The functions; only after `load_sdl` has succeeded.
const Library& library();

}  // namespace player::sdl

#define SDL_CreateRGBSurfaceWithFormat (::player::sdl::library().CreateRGBSurfaceWithFormat)
#define SDL_CreateWindow (::player::sdl::library().CreateWindow)
#define SDL_DestroyWindow (::player::sdl::library().DestroyWindow)
#define SDL_FreeSurface (::player::sdl::library().FreeSurface)
#define SDL_GetDisplayBounds (::player::sdl::library().GetDisplayBounds)
#define SDL_GetError (::player::sdl::library().GetError)
#define SDL_GetNumVideoDrivers (::player::sdl::library().GetNumVideoDrivers)
#define SDL_GetVideoDriver (::player::sdl::library().GetVideoDriver)
#define SDL_GetWindowFlags (::player::sdl::library().GetWindowFlags)
#define SDL_GetWindowSizeInPixels (::player::sdl::library().GetWindowSizeInPixels)
#define SDL_GetWindowSurface (::player::sdl::library().GetWindowSurface)
#define SDL_Init (::player::sdl::library().Init)
#define SDL_InitSubSystem (::player::sdl::library().InitSubSystem)
#define SDL_PollEvent (::player::sdl::library().PollEvent)
#define SDL_Quit (::player::sdl::library().Quit)
#define SDL_SetHint (::player::sdl::library().SetHint)
#define SDL_SetWindowFullscreen (::player::sdl::library().SetWindowFullscreen)
#define SDL_UpdateWindowSurface (::player::sdl::library().UpdateWindowSurface)
#define SDL_UpperBlit (::player::sdl::library().UpperBlit)
#define SDL_WaitEvent (::player::sdl::library().WaitEvent)
#define SDL_WaitEventTimeout (::player::sdl::library().WaitEventTimeout)
