#pragma once
// What a WebSocket session hands to each run of a scene script: the run is
// a task of its own, started once per run request and never waited for.
// Everything it produces goes out as messages on `messages` (a clone of the
// session's run channel, capacity 64); it stops its `python3` when anything
// arrives on `kill_rx`, the closed channel included (the session has ended).

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/animdef.hpp"
#include "server/live/messages.hpp"
#include "server/runtime/broadcast.hpp"
#include "server/runtime/channel.hpp"
#include "server/service/app_state.hpp"

namespace server {

// The empty signal of a session's kill channel.
struct KillSignal {};

// The script path as received, the resolved prologue (none without one),
// the run channel, the run's own kill receiver, the shared animation slot
// (`AppState.animation`), the frame rate and the debug flag.
using RunPython = boost::asio::awaitable<void> (*)(
    std::string script_path, std::optional<std::filesystem::path> prologue_path,
    ChannelSender<ServerMsg> messages, BroadcastReceiver<KillSignal> kill_rx,
    std::shared_ptr<Guarded<std::shared_ptr<const engine::Animation>>> animation, std::uint32_t fps,
    bool is_debug);

// Stands in for the launcher until it lands: answers every run with "done"
// and no exit code.
boost::asio::awaitable<void> run_python_stand_in(
    std::string script_path, std::optional<std::filesystem::path> prologue_path,
    ChannelSender<ServerMsg> messages, BroadcastReceiver<KillSignal> kill_rx,
    std::shared_ptr<Guarded<std::shared_ptr<const engine::Animation>>> animation, std::uint32_t fps,
    bool is_debug);

}  // namespace server
