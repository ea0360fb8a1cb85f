#pragma once
// A live run of a scene script: `python3` started with the command line of
// `build_python_command`, every line it prints forwarded as a message, its
// end awaited or a kill obeyed, and after a clean exit the animation it
// wrote handed to the animation sink and summarised for the editor.
//
//   auto run = [=, kill_rx = kill_tx.subscribe()]() mutable {
//     return server::run_python(path, prologue, tx, std::move(kill_rx), sink, fps, debug);
//   };
//   server::spawn(std::move(run));   // detached: everything goes out as messages
//
// Messages of a run, in order: output and error lines as they come (the two
// streams independently), then, after exit code 0 and a valid animation
// file, the run summary (an error line instead for an animation file that
// does not parse or is larger than the server reads; nothing for one that
// is missing); "done" always last. A receive that completes on
// the kill receiver, for whatever reason (a signal, the session's sender
// gone, missed signals), kills the process with its whole process tree;
// lines not yet handed to the channel are then dropped and "done" has no
// exit code.
//
// `python3` runs with its whole process tree tied to it. Once it has
// exited, its readers get a short grace (kProcessTreeGrace) to reach the end of
// its output, then whatever it left running is ended (also what moved to a
// session of its own or lost its parent), and a little later
// (kStopReadingAfter) the reading stops at what the pipes hold, so that
// nothing that still holds its output can hold the run. A kill while the
// output is drained ends the drain at once (the lines not yet handed on are
// dropped); the exit code stands and the run goes on as after that exit.
// The animation file is removed at the end of every run, whatever stands in
// its place.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/animation_fwd.hpp"
#include "engine/scene_summary.hpp"
#include "server/launcher/run_messages.hpp"
#include "server/runtime/broadcast.hpp"
#include "server/runtime/channel.hpp"

namespace server {

boost::asio::awaitable<void> run_python(std::string script_path,
                                        std::optional<std::filesystem::path> prologue_path,
                                        ChannelSender<RunMessage> tx, BroadcastReceiver<KillSignal> kill_rx,
                                        AnimationSink animation, std::uint32_t fps, bool is_debug);

// The scenes' cue frames over the whole animation: each scene's own cue
// frames plus the frames of the scenes before it (32-bit unsigned
// additions), ascending, each once.
std::vector<std::uint32_t> global_cue_frames(const std::vector<engine::SceneSummary>& scenes);

}  // namespace server
