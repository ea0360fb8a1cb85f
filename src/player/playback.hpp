#pragma once
// Playback as pure rules over `PlayerApp`'s state, with no window: the key
// map and the frame pacing. The cue jumps and the single step are
// `PlayerApp::step`, `prev_cue` and `next_cue` (player_app.hpp).

#include <chrono>
#include <cstdint>
#include <optional>

#include "player/keys.hpp"
#include "player/player_app.hpp"

namespace player {

// What the window does after a key has been applied.
enum class KeyAction {
  none,        // nothing (keys the player does not use)
  redraw,      // the playback state changed: request a redraw
  escape,      // leave full screen, or end the player outside it
  fullscreen,  // switch to borderless full screen
};

// A key press (first press or auto-repeat; releases never reach here).
// Modifiers are not looked at.
KeyAction apply_key(PlayerApp& app, PhysicalKey key);

// 1 / max(fps, 1) seconds in whole nanoseconds, rounded to the nearest with
// ties to even (24 fps: 41,666,667 ns).
std::chrono::nanoseconds frame_interval(std::uint32_t fps);

struct Pacing {
  bool stepped = false;  // one frame was stepped: request a redraw
  // Sleep until this moment at the latest; none: until the next event.
  std::optional<std::chrono::steady_clock::time_point> wake_at;
};

// The pacing rule, run each time the event loop is about to sleep. A late
// tick steps one frame and counts the next interval from now, so playback
// slows down instead of skipping frames.
Pacing pace(PlayerApp& app, std::chrono::steady_clock::time_point now);

}  // namespace player
