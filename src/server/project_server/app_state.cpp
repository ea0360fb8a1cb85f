/*
 * Implements `AppState` as one counted pointer to a `Shared` block, so every copied handle reads
 * and writes the same animation, configuration, recorded saves, cancel flag and broadcasts. Each
 * changing value sits in a `Guarded` wrapper with its own mutex: getters copy out under the lock
 * and setters swap under it. The render context and token are fixed at construction and need no
 * lock, and the cancel flag is a relaxed atomic.
 */
#include "server/project_server/app_state.hpp"

#include <mutex>
#include <utility>

#include "renderer_core/render_context.hpp"
#include "server/project_server/auth.hpp"

namespace server {

namespace {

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
  // Because the old value is destroyed after the lock is released, a getter never waits while the
  // previous value is released, such as the last reference to an animation.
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
    // The result is returned as `fn` returns it, so `is_save_echo` gets its bool from inside the
    // lock.
    return fn(value_);
  }

 private:
  mutable std::mutex mutex_;
  // Value-initialised, so the animation pointer starts null and `animation()` returns none until
  // the first `set_animation`.
  T value_{};
};

}  // namespace

struct AppState::Shared {
  // With no render context given, a fresh one is made here, so `render` is never null.
  Shared(ProjectConfig c, std::string t, std::shared_ptr<renderer_core::RenderContext> r)
      : render(r ? std::move(r) : std::make_shared<renderer_core::RenderContext>()),
        config(std::move(c)),
        token(std::move(t)) {}

  Guarded<std::shared_ptr<const engine::Animation>> animation;
  const std::shared_ptr<renderer_core::RenderContext> render;
  Guarded<ProjectConfig> config;
  // Each installed configuration and each changed file, to every session.
  BroadcastSender<ProjectConfig> config_tx{kConfigBroadcastCapacity};
  BroadcastSender<std::string> file_changed_tx{kFileChangedBroadcastCapacity};
  // Written by PUT /file, read and purged by the file watcher.
  Guarded<RecentWrites> recent_writes;
  const std::string token;
  // Relaxed loads and stores: a range only has to see it soon.
  std::atomic<bool> ranges_cancelled{false};
};

AppState::AppState(ProjectConfig config, std::string token,
                   std::shared_ptr<renderer_core::RenderContext> render)
    : shared_(std::make_shared<Shared>(std::move(config), std::move(token), std::move(render))) {}

std::shared_ptr<renderer_core::RenderContext> AppState::render() const {
  return shared_->render;
}

std::shared_ptr<const engine::Animation> AppState::animation() const {
  return shared_->animation.get();
}

void AppState::set_animation(std::shared_ptr<const engine::Animation> animation) const {
  shared_->animation.set(std::move(animation));
}

std::function<void(std::shared_ptr<const engine::Animation>)> AppState::animation_sink() const {
  // The lambda holds a copy of the handle, which keeps the shared block alive for as long as the
  // sink exists.
  return [state = *this](std::shared_ptr<const engine::Animation> a) { state.set_animation(std::move(a)); };
}

ProjectConfig AppState::config() const {
  return shared_->config.get();
}

std::size_t AppState::install_config(ProjectConfig config) const {
  // The config is copied in rather than moved because it is still sent afterwards. Storing it
  // first means a session reacting to the broadcast already reads it (or a later one) from
  // `config()`.
  shared_->config.set(config);
  return shared_->config_tx.send(std::move(config));
}

BroadcastReceiver<ProjectConfig> AppState::subscribe_configs() const {
  return shared_->config_tx.subscribe();
}

std::size_t AppState::config_subscribers() const {
  return shared_->config_tx.receiver_count();
}

std::size_t AppState::send_file_changed(std::string path) const {
  return shared_->file_changed_tx.send(std::move(path));
}

BroadcastReceiver<std::string> AppState::subscribe_file_changes() const {
  return shared_->file_changed_tx.subscribe();
}

std::size_t AppState::file_change_subscribers() const {
  return shared_->file_changed_tx.receiver_count();
}

void AppState::record_save(std::string_view path, Clock::time_point at) const {
  // `recent_write_key` gives no key when the directory does not resolve, and then nothing is
  // recorded. A second save of the same key replaces the earlier time.
  if (std::optional<std::filesystem::path> key = recent_write_key(path)) {
    shared_->recent_writes.with([&](RecentWrites& writes) { writes.insert_or_assign(std::move(*key), at); });
  }
}

bool AppState::is_save_echo(const std::filesystem::path& key) const {
  // The purge and the lookup happen in a single lock hold, so no save can be recorded between the
  // two.
  return shared_->recent_writes.with(
      [&](RecentWrites& writes) { return purge_and_find(writes, key, Clock::now()); });
}

RecentWrites AppState::recorded_saves() const {
  return shared_->recent_writes.get();
}

void AppState::cancel_ranges() const {
  // Relaxed order is enough because the flag publishes no other data.
  shared_->ranges_cancelled.store(true, std::memory_order_relaxed);
}

void AppState::clear_range_cancel() const {
  shared_->ranges_cancelled.store(false, std::memory_order_relaxed);
}

bool AppState::ranges_cancelled() const {
  return shared_->ranges_cancelled.load(std::memory_order_relaxed);
}

std::shared_ptr<const std::atomic<bool>> AppState::range_cancel_flag() const {
  // The aliasing constructor shares ownership of the whole block while pointing at the atomic, so
  // a range job holding only the flag keeps it valid.
  return {shared_, &shared_->ranges_cancelled};
}

bool AppState::token_matches(std::string_view given) const {
  return constant_time_equal(given, shared_->token);
}

const std::string& AppState::token() const {
  return shared_->token;
}

}  // namespace server
