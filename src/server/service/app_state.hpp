#pragma once
// The project server's shared state: seven shared handles and one setting,
// cloned into every route (a clone copies the handles, never the data
// behind them). Each mutex is held only while a value is copied out or
// replaced, never across a wait, a render or a file operation, and never
// together with another.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "engine/animation_fwd.hpp"
#include "server/project/config.hpp"
#include "server/runtime/broadcast.hpp"

namespace server {

// A value behind its own mutex.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // A copy of the value, taken under the lock.
  [[nodiscard]] T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    T old;
    {
      std::lock_guard lock(mutex_);
      old = std::exchange(value_, std::move(value));
    }
    // `old` is released here, outside the lock
  }
  // Runs `fn(value)` under the lock; keep it short (no waiting, no I/O).
  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mutex_);
    return fn(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// Saved files and the monotonic time of their save, keyed by the saved
// file's parent directory in canonical form joined with its name. Written
// by PUT /file, read and purged by the file watcher.
using RecentWrites = std::map<std::filesystem::path, std::chrono::steady_clock::time_point>;

inline constexpr std::size_t kConfigBroadcastCapacity = 4;
inline constexpr std::size_t kFileChangedBroadcastCapacity = 16;

// The bytes the answer of one preview range (of frames or of scene trees)
// may take: 256 MiB, a few thousand 1080p frames. The answer is built whole
// in memory before it is sent, and the frames it is built from are held
// beside it for a moment, so a range at the budget holds about twice as
// much.
inline constexpr std::uint64_t kRangeAnswerBudget = std::uint64_t{256} << 20;

struct AppState {
  // 1. The animation of the last successful scene-script run; none at first.
  std::shared_ptr<Guarded<std::shared_ptr<const engine::Animation>>> animation;
  // 2. The configuration in force.
  std::shared_ptr<Guarded<ProjectConfig>> config;
  // 3. Each reloaded configuration, to every WebSocket session.
  BroadcastSender<ProjectConfig> config_tx{kConfigBroadcastCapacity};
  // 4. Each changed file (relative to the project), to every WebSocket session.
  BroadcastSender<std::string> file_changed_tx{kFileChangedBroadcastCapacity};
  // 5. See RecentWrites.
  std::shared_ptr<Guarded<RecentWrites>> recent_writes;
  // 6. The access token.
  std::shared_ptr<const std::string> token;
  // 7. Set to stop the frame ranges in progress; relaxed loads and stores.
  std::shared_ptr<std::atomic<bool>> cancel_flag;
  // Not shared, a setting: the answer budget of the preview ranges, the
  // same for every request (a test sets a smaller one).
  std::uint64_t range_answer_bytes = kRangeAnswerBudget;
};

// The state at start: no animation, `config`, the two senders, the recent
// writes (empty at start; none: a new empty map), `token`, the cancel flag
// false.
AppState make_app_state(ProjectConfig config, BroadcastSender<ProjectConfig> config_tx,
                        BroadcastSender<std::string> file_changed_tx, std::string token,
                        std::shared_ptr<Guarded<RecentWrites>> recent_writes = nullptr);

// The current animation (a counted reference), or none before the first run.
std::shared_ptr<const engine::Animation> cached_animation(const AppState& state);

}  // namespace server
