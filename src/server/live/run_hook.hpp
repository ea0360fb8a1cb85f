#pragma once
// What a WebSocket session hands to each run of a scene script: the run is
// a task of its own, started once per run request and never waited for.
// Everything it produces goes out as messages on `tx` (a clone of the
// session's run channel: 64 messages, 64 MiB), which the session forwards as
// ServerMsg values; it stops its `python3` when anything arrives on
// `kill_rx`, the closed channel included (the session has ended).
//
// The message and signal types are the launcher's own; the server passes
// `server::run_python`, tests a run of their own.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "server/launcher/run_messages.hpp"
#include "server/launcher/run_python.hpp"
#include "server/runtime/broadcast.hpp"
#include "server/runtime/channel.hpp"

namespace server {

// The script path as received, the resolved prologue (none without one),
// the run channel, the run's own kill receiver, the sink that makes a new
// animation the server's current one, the frame rate and the debug flag:
// the launcher's `run_python`.
using RunPython = boost::asio::awaitable<void> (*)(std::string script_path,
                                                   std::optional<std::filesystem::path> prologue_path,
                                                   ChannelSender<RunMessage> tx,
                                                   BroadcastReceiver<KillSignal> kill_rx,
                                                   AnimationSink animation, std::uint32_t fps, bool is_debug);

}  // namespace server
