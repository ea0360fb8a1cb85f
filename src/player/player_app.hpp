#pragma once
// The state of a running player: the render context it draws with, the
// package's timeline and animations, the cue frames, the window with its frame buffer, the frame cache shared
// with the render-ahead thread and that thread's request channel, the extraction directory the scenes' images
// were copied to, and the playback position and direction.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "package/load_package.hpp"
#include "package/temp_dir_guard.hpp"
#include "package/timeline.hpp"
#include "player/frame_cache.hpp"
#include "player/render_ahead.hpp"
#include "player/window.hpp"

namespace player {

struct PlayerApp {
  // Members are destroyed in reverse order. The extraction directory comes
  // first so that it goes last; before it the render-ahead thread's end is
  // awaited, which follows from the request channel's sending end going
  // (declared after it), so no render is still reading pictures from the
  // directory when it is removed. The window and its surface go first.
  package::TempDirGuard temp_dir;
  std::shared_ptr<renderer_core::RenderContext> render;  // shared with the render-ahead thread
  RenderAheadThread render_ahead;

  std::shared_ptr<const package::Timeline> timeline;         // shared with the render-ahead thread
  std::shared_ptr<const package::AnimationList> animations;  // manifest order, shared likewise
  package::CueFrames cue_frames;
  std::shared_ptr<SharedFrameCache> cache = std::make_shared<SharedFrameCache>();
  std::optional<RequestSender> requests;
  std::optional<Window> window;
  std::optional<Surface> surface;  // bound to `window`, released before it

  std::chrono::steady_clock::time_point last_tick;
  std::uint32_t fps = 0;      // the manifest's, unchecked: 0 plays as 1
  std::uint32_t current = 0;  // the global frame shown, below timeline->size()
  bool paused = true;
  bool reverse = false;  // kept while paused

  // The player for a loaded package: frame 0, paused, forward; `last_tick`
  // is now. No window, thread or channel yet.
  static PlayerApp from_package(package::LoadedPackage loaded);

  // The number of global frames.
  [[nodiscard]] std::uint32_t total() const { return timeline ? timeline->size() : 0; }

  // One frame in the playing direction; pauses on a cue frame reached, on
  // frame 0 going backward and at the last frame going forward. Never
  // clears `paused` nor changes `reverse`.
  void step();
  // To the greatest cue frame below `current` (0 when none), paused,
  // backward.
  void prev_cue();
  // To the smallest cue frame above `current` (the last frame when none),
  // paused, forward.
  void next_cue();
};

}  // namespace player
