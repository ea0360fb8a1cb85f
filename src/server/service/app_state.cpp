/*
 * Builds the start-up state with each value behind a new shared handle, and reads the cached
 * animation.
 */
#include "server/service/app_state.hpp"

namespace server {

AppState make_app_state(ProjectConfig config, BroadcastSender<ProjectConfig> config_tx,
                        BroadcastSender<std::string> file_changed_tx, std::string token,
                        std::shared_ptr<Guarded<RecentWrites>> recent_writes) {
  // A caller may pass a map that others already hold; null gets a new empty one.
  if (!recent_writes) recent_writes = std::make_shared<Guarded<RecentWrites>>();
  return AppState{
      .animation = std::make_shared<Guarded<std::shared_ptr<const engine::Animation>>>(),
      .config = std::make_shared<Guarded<ProjectConfig>>(std::move(config)),
      .config_tx = std::move(config_tx),
      .file_changed_tx = std::move(file_changed_tx),
      .recent_writes = std::move(recent_writes),
      .token = std::make_shared<const std::string>(std::move(token)),
      .cancel_flag = std::make_shared<std::atomic<bool>>(false),
  };
}

std::shared_ptr<const engine::Animation> cached_animation(const AppState& state) {
  // Copies the pointer under the lock, so the caller keeps the animation alive even if a later run
  // replaces it.
  return state.animation->get();
}

}  // namespace server
