#pragma once
// What a WebSocket session hands to each run of a scene script: the run is
// a task of its own, started once per run request and never waited for.
// Everything it produces goes out as messages on `tx` (a clone of the
// session's run channel, capacity 64), which the session forwards as
// ServerMsg values; it stops its `python3` when anything arrives on
// `kill_rx`, the closed channel included (the session has ended).
//
// The message and signal types are the launcher's own
// (server/launcher/run_messages.hpp), repeated here word for word until
// the launcher's `run_python` takes the stand-in's place: then this
// header's copies go and that header is included instead.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/animdef.hpp"
#include "server/runtime/broadcast.hpp"
#include "server/runtime/channel.hpp"
#include "server/service/app_state.hpp"

namespace server {

// One standard-output line of `python3`.
struct RunOutput {
  std::string text;
};

// One standard-error line of `python3`, or a launcher failure text.
struct RunError {
  std::string text;
};

// The summary of the new animation: key and cue frames over the whole
// animation, its frame count, one summary per scene.
struct RunTree {
  std::vector<std::uint32_t> key_frames;
  std::vector<std::uint32_t> cue_frames;
  std::uint32_t frame_count = 0;
  std::vector<engine::SceneSummary> scenes;
};

// The last message of every run whose process was started: its exit code,
// or none after a spawn failure, a kill, a death by signal or a failed wait.
struct RunDone {
  std::optional<std::int32_t> exit_code;
};

using RunMessage = std::variant<RunOutput, RunError, RunTree, RunDone>;

// Sent on a session's kill broadcast to stop its runs.
struct KillSignal {};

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
