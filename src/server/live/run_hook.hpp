#pragma once
// What a WebSocket session hands to each run of a scene script: the run is
// a task of its own, started once per run request and never waited for.
// Everything it produces goes out as messages on `tx` (a clone of the
// session's run channel, capacity 64), which the session forwards as
// ServerMsg values; it stops its `python3` when anything arrives on
// `kill_rx`, the closed channel included (the session has ended).
//
// The message and signal types are the launcher's own. Until the
// launcher's `run_python` (server/launcher/run_python.hpp, the same
// signature as RunPython below) takes the stand-in's place in ws_handler,
// the stand-in answers every run.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "server/launcher/run_messages.hpp"
#include "server/runtime/broadcast.hpp"
#include "server/runtime/channel.hpp"
#include "server/service/app_state.hpp"

namespace server {

// `AppState.animation`.
using AnimationSlot = std::shared_ptr<Guarded<std::shared_ptr<const engine::Animation>>>;

// The script path as received, the resolved prologue (none without one),
// the run channel, the run's own kill receiver, the shared animation slot,
// the frame rate and the debug flag: the launcher's `run_python`.
using RunPython = boost::asio::awaitable<void> (*)(std::string script_path,
                                                   std::optional<std::filesystem::path> prologue_path,
                                                   ChannelSender<RunMessage> tx,
                                                   BroadcastReceiver<KillSignal> kill_rx,
                                                   AnimationSlot animation, std::uint32_t fps, bool is_debug);

// Stands in for `run_python` until the launcher lands: answers every run
// with "done" and no exit code.
boost::asio::awaitable<void> run_python_stand_in(std::string script_path,
                                                 std::optional<std::filesystem::path> prologue_path,
                                                 ChannelSender<RunMessage> tx,
                                                 BroadcastReceiver<KillSignal> kill_rx,
                                                 AnimationSlot animation, std::uint32_t fps, bool is_debug);

}  // namespace server
