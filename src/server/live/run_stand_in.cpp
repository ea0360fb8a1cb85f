#include <utility>

#include "server/live/run_hook.hpp"

namespace server {

boost::asio::awaitable<void> run_python_stand_in(
    std::string /*script_path*/, std::optional<std::filesystem::path> /*prologue_path*/,
    ChannelSender<ServerMsg> messages, BroadcastReceiver<KillSignal> /*kill_rx*/,
    std::shared_ptr<Guarded<std::shared_ptr<const engine::Animation>>> /*animation*/, std::uint32_t /*fps*/,
    bool /*is_debug*/) {
  ServerMsg done = ServerMsg::Done{std::nullopt};
  co_await messages.send(std::move(done));
}

}  // namespace server
