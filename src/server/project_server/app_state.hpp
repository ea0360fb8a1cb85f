#pragma once
// The project server's shared state and its operations: the current
// animation, the render context its previews and exports draw with, the
// configuration in force and its install, the editor's recorded saves and
// the echo question, the cancelling of preview ranges, the two broadcasts to
// the editor's sessions and the token check.
//
// An `AppState` is a handle: every route, session and watcher holds a copy,
// and a copy shares everything behind it (one counted pointer), as a
// `shared_ptr` does; so even a const handle changes the shared state. Each
// value has its own lock, held only while it is copied out or replaced,
// never across a wait, a render or a file operation, and never together
// with another.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/animation_fwd.hpp"
#include "renderer_core/render_context_fwd.hpp"
#include "server/project/config.hpp"
#include "server/project_server/recent_writes.hpp"
#include "server/runtime/broadcast.hpp"

namespace server {

inline constexpr std::size_t kConfigBroadcastCapacity = 4;
inline constexpr std::size_t kFileChangedBroadcastCapacity = 16;

// The bytes the answer of one preview range (of frames or of scene trees)
// may take: 256 MiB, a few thousand 1080p frames. The answer is built whole
// in memory before it is sent, and the frames it is built from are held
// beside it for a moment, so a range at the budget holds about twice as
// much.
inline constexpr std::uint64_t kRangeAnswerBudget = std::uint64_t{256} << 20;

class AppState {
 public:
  using Clock = std::chrono::steady_clock;

  // The state at start: no animation, the render context `render` (a new
  // one when none is given), `config` in force, nobody subscribed, no save
  // recorded, the access `token`, no range cancelled.
  AppState(ProjectConfig config, std::string token,
           std::shared_ptr<renderer_core::RenderContext> render = nullptr);

  // The server's render context (a counted reference: a job holds it while
  // it renders), the same for every copy of the state.
  [[nodiscard]] std::shared_ptr<renderer_core::RenderContext> render() const;

  // The animation of the last successful scene-script run (a counted
  // reference), or none before the first.
  [[nodiscard]] std::shared_ptr<const engine::Animation> animation() const;
  void set_animation(std::shared_ptr<const engine::Animation> animation) const;
  // What a run is handed to make its animation the current one.
  [[nodiscard]] std::function<void(std::shared_ptr<const engine::Animation>)> animation_sink() const;

  // A copy of the configuration in force.
  [[nodiscard]] ProjectConfig config() const;
  // Makes `config` the configuration in force, then sends it to every
  // subscribed session; the sessions it reached (none is fine).
  std::size_t install_config(ProjectConfig config) const;
  // Every configuration installed from now on.
  [[nodiscard]] BroadcastReceiver<ProjectConfig> subscribe_configs() const;
  [[nodiscard]] std::size_t config_subscribers() const;

  // Sends a changed file's path (relative to the project) to every
  // subscribed session; the sessions it reached.
  std::size_t send_file_changed(std::string path) const;
  // Every changed file sent from now on.
  [[nodiscard]] BroadcastReceiver<std::string> subscribe_file_changes() const;
  [[nodiscard]] std::size_t file_change_subscribers() const;

  // Records a save of `path` (a path that passed the project path rule),
  // made `at`, under its key (recent_writes.hpp); a path whose directory
  // does not resolve is not recorded.
  void record_save(std::string_view path, Clock::time_point at = Clock::now()) const;
  // Whether a watch event for `key` (a canonical path) is the echo of a
  // save recorded less than 2 seconds before; older records go first.
  [[nodiscard]] bool is_save_echo(const std::filesystem::path& key) const;
  // A copy of the saves recorded now.
  [[nodiscard]] RecentWrites recorded_saves() const;

  // Stops every preview range in progress; the cancel stays until the next
  // frame range starts.
  void cancel_ranges() const;
  // A frame range starting: ranges are no longer cancelled.
  void clear_range_cancel() const;
  [[nodiscard]] bool ranges_cancelled() const;
  // The flag a range job polls (relaxed loads); it lives as long as any
  // copy of this state.
  [[nodiscard]] std::shared_ptr<const std::atomic<bool>> range_cancel_flag() const;

  // True when `given` is the access token, compared in constant time.
  [[nodiscard]] bool token_matches(std::string_view given) const;
  // The token itself, for the start-up banner alone.
  [[nodiscard]] const std::string& token() const;

  // Not shared, a setting of this copy: the answer budget of the preview
  // ranges, the same for every request (a test sets a smaller one).
  [[nodiscard]] std::uint64_t range_answer_bytes() const { return range_answer_bytes_; }
  void set_range_answer_bytes(std::uint64_t bytes) { range_answer_bytes_ = bytes; }

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::uint64_t range_answer_bytes_ = kRangeAnswerBudget;
};

}  // namespace server
