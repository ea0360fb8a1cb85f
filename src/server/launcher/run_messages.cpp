/*
 * Counts the bytes a run message holds beyond its own size, which bound the session's run channel.
 */
#include "server/launcher/run_messages.hpp"

namespace server {

namespace {

std::size_t frames_bytes(const std::vector<std::uint32_t>& frames) {
  return frames.size() * sizeof(std::uint32_t);
}

}  // namespace

std::size_t run_message_bytes(const RunMessage& message) {
  if (const auto* out = std::get_if<RunOutput>(&message)) return out->text.size();
  if (const auto* err = std::get_if<RunError>(&message)) return err->text.size();
  if (const auto* summary = std::get_if<RunSummary>(&message)) {
    std::size_t n = frames_bytes(summary->key_frames) + frames_bytes(summary->cue_frames);
    for (const engine::SceneSummary& scene : summary->scenes) {
      // sizeof scene counts each summary's fixed part, held by value in the vector; RunDone falls
      // through to the end and counts 0.
      n += sizeof scene + scene.name.size() + frames_bytes(scene.key_frames) + frames_bytes(scene.cue_frames);
    }
    return n;
  }
  return 0;
}

}  // namespace server
