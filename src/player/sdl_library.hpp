#pragma once
// SDL as the window layer (window.cpp) uses it, opened at run time: only
// `play` shows a window, and SDL brings the display and sound stacks
// (X11 extensions, Wayland, GL, PulseAudio, ALSA, codecs) that every other
// command would otherwise map and relocate at start-up.

#include <SDL2/SDL.h>

#include "common/result.hpp"
#include "platform/system_library.hpp"

// Every SDL function the window layer calls (SDL_BlitSurface is SDL's
// macro for SDL_UpperBlit).
#define QM_SDL_FUNCTIONS(F)         \
  F(SDL_CreateRGBSurfaceWithFormat) \
  F(SDL_CreateWindow)               \
  F(SDL_DestroyWindow)              \
  F(SDL_FreeSurface)                \
  F(SDL_GetDisplayBounds)           \
  F(SDL_GetError)                   \
  F(SDL_GetNumVideoDrivers)         \
  F(SDL_GetVideoDriver)             \
  F(SDL_GetWindowFlags)             \
  F(SDL_GetWindowSizeInPixels)      \
  F(SDL_GetWindowSurface)           \
  F(SDL_Init)                       \
  F(SDL_InitSubSystem)              \
  F(SDL_PollEvent)                  \
  F(SDL_Quit)                       \
  F(SDL_SetHint)                    \
  F(SDL_SetWindowFullscreen)        \
  F(SDL_UpdateWindowSurface)        \
  F(SDL_UpperBlit)                  \
  F(SDL_WaitEvent)                  \
  F(SDL_WaitEventTimeout)

namespace player {

struct Sdl {
  static constexpr const char* kSoname = "libSDL2-2.0.so.0";
  static constexpr const char* kWhat = "window";
  QM_LIBRARY_FUNCTIONS(QM_SDL_FUNCTIONS)
};

// The functions, the library opened at the first call; fails with a message
// naming the library and the loader's reason.
inline const common::Result<const Sdl*>& sdl_library() {
  return platform::library_functions<Sdl>();
}

}  // namespace player
