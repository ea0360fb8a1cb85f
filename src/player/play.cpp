#include "player/play.hpp"

#include "player/package/load_package.hpp"
#include "player/player_app.hpp"
#include "renderer_core/resources.hpp"

namespace player {

common::Status play_package(const std::filesystem::path& path, std::uint32_t lookahead,
                            std::uint32_t lookback) {
  renderer_core::Resources::init();
  QM_TRY(LoadedPackage package, load_package(path));
  // The window and the render-ahead thread (with `lookahead` and
  // `lookback`) are still to come: the package is loaded and checked, so its
  // faults are reported, and then the command fails cleanly. The player's
  // state goes with the extraction directory on return.
  PlayerApp app = PlayerApp::from_package(std::move(package));
  (void)app;
  (void)lookahead;
  (void)lookback;
  return common::Error("the player is not available yet");
}

}  // namespace player
