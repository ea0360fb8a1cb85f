#pragma once
// The state of a running player: the package's timeline and animations, the
// cue frames, the playback position and direction, and the extraction
// directory that the scenes' images were copied to.

#include <chrono>
#include <cstdint>
#include <memory>

#include "player/package/load_package.hpp"
#include "player/package/temp_dir_guard.hpp"
#include "player/package/timeline.hpp"

namespace player {

struct PlayerApp {
  // Members are destroyed in reverse order: the extraction directory comes
  // first so that it goes last, after the window, the frame cache and the
  // render-ahead thread's request channel (declared after it) have let go.
  TempDirGuard temp_dir;

  std::shared_ptr<const Timeline> timeline;         // shared with the render-ahead thread
  std::shared_ptr<const AnimationList> animations;  // manifest order, shared likewise
  CueFrames cue_frames;
  // The window, its surface, the frame cache and the request channel's
  // sending end belong here, in that order (after the members above).

  std::chrono::steady_clock::time_point last_tick;
  std::uint32_t fps = 0;      // the manifest's, unchecked: 0 plays as 1
  std::uint32_t current = 0;  // the global frame shown, below timeline->size()
  bool paused = true;
  bool reverse = false;  // kept while paused

  // The player for a loaded package: frame 0, paused, forward; `last_tick`
  // is now.
  static PlayerApp from_package(LoadedPackage package);
};

}  // namespace player
