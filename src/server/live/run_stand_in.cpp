/*
 * Stands in for a run without starting any process: it ignores every argument but `tx`, sends one
 * RunDone without an exit code and ends, so the session forwards a done message whose exit code is
 * null.
 */
#include <utility>

#include "server/live/run_hook.hpp"

namespace server {

boost::asio::awaitable<void> run_python_stand_in(std::string /*script_path*/,
                                                 std::optional<std::filesystem::path> /*prologue_path*/,
                                                 ChannelSender<RunMessage> tx,
                                                 BroadcastReceiver<KillSignal> /*kill_rx*/,
                                                 AnimationSlot /*animation*/, std::uint32_t /*fps*/,
                                                 bool /*is_debug*/) {
  RunMessage done = RunDone{std::nullopt};
  co_await tx.send(std::move(done));
}

}  // namespace server
