#pragma once
// A live run of a scene script: `python3` started with the command line of
// `build_python_command`, every line it prints forwarded as a message, its
// end awaited or a kill obeyed, and after a clean exit the animation it
// wrote made the server's current animation and summarised for the editor.
//
//   auto run = [=, kill_rx = kill_tx.subscribe()]() mutable {
//     return server::run_python(path, prologue, tx, std::move(kill_rx), state.animation, fps, debug);
//   };
//   server::spawn(std::move(run));   // detached: everything goes out as messages
//
// Messages of a run, in order: output and error lines as they come (the two
// streams independently), then, after exit code 0 and a valid tree file,
// the tree; "done" always last. A receive that completes on the kill
// receiver, for whatever reason (a signal, the session's sender gone, missed
// signals), kills the process; lines not yet handed to the channel are then
// dropped and "done" has no exit code.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/animdef.hpp"
#include "platform/unique_fd.hpp"
#include "server/launcher/run_messages.hpp"
#include "server/runtime/broadcast.hpp"
#include "server/runtime/channel.hpp"
#include "server/service/app_state.hpp"

namespace server {

// `AppState.animation`.
using AnimationSlot = std::shared_ptr<Guarded<std::shared_ptr<const engine::Animation>>>;

boost::asio::awaitable<void> run_python(std::string script_path,
                                        std::optional<std::filesystem::path> prologue_path,
                                        ChannelSender<RunMessage> tx, BroadcastReceiver<KillSignal> kill_rx,
                                        AnimationSlot animation, std::uint32_t fps, bool is_debug);

// The two reader tasks of a run: each line of the pipe (LineReader's line
// rules) as one `RunOutput` / `RunError`, waiting while the channel is full;
// a line that is not UTF-8, the end of the stream, a read error or a send
// that fails ends the reader.
boost::asio::awaitable<void> forward_stdout_lines(platform::UniqueFd stdout_pipe,
                                                  ChannelSender<RunMessage> tx);
boost::asio::awaitable<void> forward_stderr_lines(platform::UniqueFd stderr_pipe,
                                                  ChannelSender<RunMessage> tx);

// The scenes' cue frames over the whole animation: each scene's own cue
// frames plus the frames of the scenes before it (32-bit unsigned
// additions), ascending, each once.
std::vector<std::uint32_t> global_cue_frames(const std::vector<engine::SceneSummary>& scenes);

// The tree message for `animation`.
RunTree tree_message(const engine::Animation& animation);

}  // namespace server
