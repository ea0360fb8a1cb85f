#include "player/play.hpp"

#include "renderer_core/resources.hpp"

namespace player {

common::Status play_package(const std::filesystem::path&, std::uint32_t, std::uint32_t) {
  renderer_core::Resources::init();
  return common::Error("the player is not available yet");
}

}  // namespace player
