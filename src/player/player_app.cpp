/*
 * Builds a paused player at frame 0 by moving the loaded package's parts in, copying its fps and
 * starting `last_tick` now.
 */
#include "player/player_app.hpp"

namespace player {

PlayerApp PlayerApp::from_package(package::LoadedPackage loaded) {
  PlayerApp app;
  app.temp_dir = std::move(loaded.temp_dir);
  app.timeline = std::move(loaded.timeline);
  app.animations = std::move(loaded.animations);
  app.cue_frames = std::move(loaded.cue_frames);
  app.fps = loaded.fps;
  app.last_tick = std::chrono::steady_clock::now();
  return app;
}

}  // namespace player
