#include "player/event_handler.hpp"

#include <algorithm>
#include <new>

#include "engine/eval.hpp"
#include "platform/modules.hpp"
#include "player/playback.hpp"
#include "renderer_core/render_context.hpp"
#include "renderer_raster/render.hpp"

namespace player {

void PlayerEventHandler::operator()(const Event& event, LoopControl& loop) {
  switch (event.kind) {
    case EventKind::resumed:
      create_window(loop);
      return;
    case EventKind::new_events:
      stats_.woke();
      return;
    case EventKind::about_to_wait: {
      const Pacing pacing = pace(app_, std::chrono::steady_clock::now());
      if (pacing.stepped) {
        stats_.ticked();
        request_redraw();
      }
      loop.wait_until(pacing.wake_at);
      // After a tick the loop goes on to its redraw without sleeping.
      if (!pacing.stepped) stats_.sleeping();
      return;
    }
    case EventKind::close_requested:
      loop.exit();
      return;
    case EventKind::key_pressed:
      switch (apply_key(app_, event.key)) {
        case KeyAction::redraw:
          request_redraw();
          break;
        case KeyAction::escape:
          if (app_.window && app_.window->is_fullscreen()) {
            app_.window->leave_fullscreen();
          } else {
            loop.exit();
          }
          break;
        case KeyAction::fullscreen:
          if (app_.window) app_.window->set_borderless_fullscreen();
          break;
        case KeyAction::none:
          break;
      }
      return;
    case EventKind::redraw_requested:
      redraw();
      return;
  }
}

void PlayerEventHandler::create_window(LoopControl& loop) {
  common::Result<Window> window = loop.create_window(kWindowTitle);
  if (!window) {
    failure_ = window.error().prefixed("failed to create window: ");
    loop.exit();
    return;
  }
  common::Result<Surface> surface = Surface::bind(*window);
  if (!surface) {
    failure_ = surface.error().prefixed("failed to create surface: ");
    loop.exit();
    return;  // the new window closes here
  }
  // A pair held from before goes, its surface before its window.
  app_.surface.reset();
  app_.window = std::move(*window);
  app_.surface = std::move(*surface);
}

void PlayerEventHandler::request_redraw() {
  if (app_.window) app_.window->request_redraw();
}

void PlayerEventHandler::redraw() {
  if (!app_.window || !app_.surface || !app_.timeline || app_.current >= app_.total()) return;
  const PixelSize size = app_.window->client_size();
  if (size.width == 0 || size.height == 0) return;
  if (!app_.surface->resize(size)) return;
  std::span<std::uint32_t> out = app_.surface->pixels();

  // The read lock is held for the lookup only; the buffer is immutable, so
  // it is copied into the surface after the lock is released.
  const FrameBuffer cached = app_.cache->lookup(app_.current, size.width, size.height);
  if (cached) {
    std::copy_n(cached->begin(), std::min(cached->size(), out.size()), out.begin());
  } else {
    // A miss (or frames of another size): rendered here, on the event loop.
    // A frame that cannot be shown leaves the previous picture, and the
    // render-ahead thread hears nothing of this position.
    const package::TimelineEntry entry = (*app_.timeline)[app_.current];
    try {
      // Evaluation and drawing are one frame.
      const renderer_core::RenderFrame frame_open(*app_.render);
      auto scene = engine::build_scene(*app_.render, *(*app_.animations)[entry.animation], entry.local_frame);
      if (!scene) return;
      if (common::Status drawn =
              renderer_raster::render_scene_to_u32(*app_.render, *scene, size.width, size.height, out);
          !drawn) {
        // As on the render-ahead thread (render_ahead.cpp).
        if (drawn.error().kind == common::ErrorKind::module_missing) platform::module_failed(drawn.error());
        return;
      }
    } catch (const std::bad_alloc&) {
      return;
    }
  }
  (void)app_.surface->present();  // a failed presentation is ignored; the request still goes
  stats_.presented_frame(cached != nullptr);
  if (app_.requests) {
    (void)app_.requests->send(RenderRequest{app_.current, size.width, size.height, !app_.reverse});
  }
}

}  // namespace player
