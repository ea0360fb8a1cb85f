#pragma once
// The WebSocket session of one editor connection, `handle_socket`: it sends
// the frame rate first, then reads client messages (starting and stopping
// runs of `run_python`) and forwards three streams of server messages to the
// socket: its own runs' messages, reloaded configurations and changed files.
// It returns when the socket ends, a receive fails or a send fails; its
// runs then see their kill channel closed and stop their `python3`.

#include <boost/asio/awaitable.hpp>
#include <cstddef>

#include "server/live/run_hook.hpp"
#include "server/live/ws_stream.hpp"
#include "server/project_server/app_state.hpp"

namespace server {

// The run channel holds up to 64 messages, and of their text (lines of up
// to 16 MiB) at most 64 MiB plus the message that passed it, counting each
// message until the session has sent it; beyond either the runs' readers
// wait before they read more, so a slow editor slows the script down
// rather than cutting its output or growing the server.
inline constexpr std::size_t kRunChannelCapacity = 64;
inline constexpr std::size_t kRunChannelBytes = std::size_t{64} << 20;
inline constexpr std::size_t kKillChannelCapacity = 4;

// Runs on the connection's strand (the socket's executor); each run is
// started with `run_python` on the runtime's workers.
boost::asio::awaitable<void> handle_socket(WsStream socket, AppState state, RunPython run_python);

}  // namespace server
