#pragma once
// The window's event handler: creates the window and its frame buffer when
// the loop starts, applies keys and the pacing of playback.hpp, switches
// full screen, ends the player, and draws the current frame, from the frame
// cache when the render-ahead thread has it at the window's size, otherwise
// rendered here; each presented frame is reported to the render-ahead
// thread.

#include <optional>

#include "common/result.hpp"
#include "player/player_app.hpp"
#include "player/player_stats.hpp"
#include "player/window.hpp"

namespace player {

inline constexpr const char* kWindowTitle = "QuillMote Player";

class PlayerEventHandler {
 public:
  explicit PlayerEventHandler(PlayerApp& app, PlayerStats stats = {}) : app_(app), stats_(stats) {}

  void operator()(const Event& event, LoopControl& loop);

  // Why the loop was ended without a window: "failed to create window: "
  // or "failed to create surface: " and SDL's text.
  [[nodiscard]] const std::optional<common::Error>& failure() const { return failure_; }
  [[nodiscard]] const PlayerStats& stats() const { return stats_; }

 private:
  void create_window(LoopControl& loop);
  void redraw();
  void request_redraw();

  PlayerApp& app_;
  PlayerStats stats_;
  std::optional<common::Error> failure_;
};

}  // namespace player
