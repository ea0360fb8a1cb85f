#pragma once
// What a scene-script run hands to its WebSocket session: the four kinds of
// message a run produces, in the session's outgoing channel, the empty
// signal of the session's kill broadcast, and the sink that takes the new
// animation.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/animation_fwd.hpp"
#include "engine/scene_summary.hpp"

namespace server {

// One standard-output line of `python3`.
struct RunOutput {
  std::string text;
};

// One standard-error line of `python3`, or a launcher failure text.
struct RunError {
  std::string text;
};

// The run summary of the new animation: key and cue frames over the whole
// animation, its frame count, one summary per scene. The editor gets it as
// the "tree" message, with the members in the order declared here.
struct RunSummary {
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

using RunMessage = std::variant<RunOutput, RunError, RunSummary, RunDone>;

// The bytes a message holds beyond its own size: a line's text, a
// summary's frame lists and scene names (its scenes' "info" is left out:
// a run sends one summary, whose size follows that of the animation the
// server holds anyway). The session's run channel is bounded by these, so
// that a slow editor makes the runs wait rather than the server grow.
std::size_t run_message_bytes(const RunMessage& message);

// Sent on a session's kill broadcast to stop its runs.
struct KillSignal {};

// Where a run puts the animation of a successful run, before it sends the
// summary: the project server's current animation. Called from a worker
// thread, once per successful run.
using AnimationSink = std::function<void(std::shared_ptr<const engine::Animation>)>;

}  // namespace server
