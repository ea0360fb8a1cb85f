#include "player/player_app.hpp"

namespace player {

PlayerApp PlayerApp::from_package(LoadedPackage package) {
  PlayerApp app;
  app.temp_dir = std::move(package.temp_dir);
  app.timeline = std::move(package.timeline);
  app.animations = std::move(package.animations);
  app.cue_frames = std::move(package.cue_frames);
  app.fps = package.fps;
  app.last_tick = std::chrono::steady_clock::now();
  return app;
}

}  // namespace player
