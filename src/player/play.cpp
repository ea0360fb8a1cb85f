#include "player/play.hpp"

#include <cstdio>
#include <functional>
#include <optional>

#include "package/load_package.hpp"
#include "player/event_handler.hpp"
#include "player/frame_cache.hpp"
#include "player/player_app.hpp"
#include "player/render_ahead.hpp"
#include "player/window.hpp"
#include "renderer_core/render_context.hpp"

namespace player {

namespace {

common::Status play(const std::shared_ptr<renderer_core::RenderContext>& render,
                    const std::filesystem::path& path, std::uint32_t lookahead, std::uint32_t lookback,
                    engine::MissedModule& missed) {
  QM_TRY(package::LoadedPackage loaded, package::load_package(*render, path, &missed));

  // Declared before the player so that it is shut down after the player's
  // window has gone.
  std::optional<EventLoop> loop;

  PlayerApp app = PlayerApp::from_package(std::move(loaded));
  app.render = render;
  auto [sender, receiver] = make_channel<RenderRequest>();
  QM_TRY(app.render_ahead, RenderAheadThread::start(render, std::move(receiver), app.cache, app.animations,
                                                    app.timeline, lookahead, lookback));
  app.requests = std::move(sender);
  app.last_tick = std::chrono::steady_clock::now();

  QM_TRY(EventLoop created, EventLoop::create());
  loop.emplace(std::move(created));
  PlayerEventHandler handler(app, PlayerStats::from_env());
  loop->run(std::ref(handler));

  if (handler.stats().enabled) {
    const std::string line = handler.stats().summary();
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  // Returning releases the player: the window closes, the render-ahead
  // thread is told to stop and awaited, then the extraction directory goes.
  if (handler.failure()) return *handler.failure();
  return {};
}

}  // namespace

common::Status play_package(const std::filesystem::path& path, std::uint32_t lookahead,
                            std::uint32_t lookback) {
  auto render = std::make_shared<renderer_core::RenderContext>();
  engine::MissedModule missed;
  common::Status played = play(render, path, lookahead, lookback, missed);
  // A run that could not have a module its first frame needed ends so,
  // whatever failed (app/exit.hpp).
  if (!played && missed) return *missed;
  return played;
}

}  // namespace player
