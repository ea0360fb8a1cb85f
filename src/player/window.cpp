#include "player/window.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "player/sdl_library.hpp"
#include "player/x11_errors.hpp"

namespace player {

namespace window_detail {

struct LoopState {
  bool exit = false;
  bool redraw_pending = false;
  std::optional<std::chrono::steady_clock::time_point> wake_at;
  bool video_started = false;
};

}  // namespace window_detail

namespace {

using common::Error;
using Clock = std::chrono::steady_clock;

// SDL's functions, for the calls that follow EventLoop::create: it loads
// them or fails, and nothing of the window layer runs without a loop.
const Sdl& sdl() {
  return *sdl_library().value();
}

std::string sdl_error() {
  const char* text = sdl().SDL_GetError();
  return text && *text ? std::string(text) : std::string("unknown SDL error");
}

bool env_set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// Without an explicit choice SDL falls back to drivers that show nothing
// (an offscreen buffer, a dummy), so a player without a display would "run"
// invisibly. Those are left out unless asked for by name.
void choose_video_drivers() {
  if (env_set("SDL_VIDEODRIVER") || env_set("SDL_VIDEO_DRIVER")) return;
  std::string list;
  for (int i = 0; i < sdl().SDL_GetNumVideoDrivers(); ++i) {
    const char* name = sdl().SDL_GetVideoDriver(i);
    if (!name || !std::strcmp(name, "offscreen") || !std::strcmp(name, "dummy") ||
        !std::strcmp(name, "evdev")) {
      continue;
    }
    if (!list.empty()) list += ",";
    list += name;
  }
  if (!list.empty()) sdl().SDL_SetHint(SDL_HINT_VIDEODRIVER, list.c_str());
}

}  // namespace

PhysicalKey physical_key(int sdl_scancode) {
  switch (sdl_scancode) {
    case SDL_SCANCODE_ESCAPE:
      return PhysicalKey::escape;
    case SDL_SCANCODE_F5:
      return PhysicalKey::f5;
    case SDL_SCANCODE_HOME:
      return PhysicalKey::home;
    case SDL_SCANCODE_END:
      return PhysicalKey::end;
    case SDL_SCANCODE_PAGEUP:
      return PhysicalKey::page_up;
    case SDL_SCANCODE_PAGEDOWN:
      return PhysicalKey::page_down;
    case SDL_SCANCODE_LEFT:
      return PhysicalKey::arrow_left;
    case SDL_SCANCODE_RIGHT:
      return PhysicalKey::arrow_right;
    default:
      // The keypad's keys have scancodes of their own (SDL_SCANCODE_KP_*),
      // whatever Num Lock says.
      return PhysicalKey::other;
  }
}

// --- Window ---

Window::Window(Window&& other) noexcept
    : window_(std::exchange(other.window_, nullptr)), loop_(std::move(other.loop_)) {}

Window& Window::operator=(Window&& other) noexcept {
  if (this != &other) {
    if (window_) sdl().SDL_DestroyWindow(window_);
    window_ = std::exchange(other.window_, nullptr);
    loop_ = std::move(other.loop_);
  }
  return *this;
}

Window::~Window() {
  if (window_) sdl().SDL_DestroyWindow(window_);
}

PixelSize Window::client_size() const {
  int w = 0, h = 0;
  sdl().SDL_GetWindowSizeInPixels(window_, &w, &h);
  if (sdl().SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) return {};
  return PixelSize{static_cast<std::uint32_t>(std::max(w, 0)), static_cast<std::uint32_t>(std::max(h, 0))};
}

bool Window::is_fullscreen() const {
  return (sdl().SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
}

void Window::set_borderless_fullscreen() {
  sdl().SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void Window::leave_fullscreen() {
  sdl().SDL_SetWindowFullscreen(window_, 0);
}

void Window::request_redraw() {
  if (loop_) loop_->redraw_pending = true;
}

// --- Surface ---

common::Result<Surface> Surface::bind(Window& window) {
  Surface surface(window.window_);
  surface.target_ = sdl().SDL_GetWindowSurface(window.window_);
  if (!surface.target_) return Error(sdl_error());
  return surface;
}

Surface::Surface(Surface&& other) noexcept
    : window_(std::exchange(other.window_, nullptr)),
      target_(std::exchange(other.target_, nullptr)),
      shadow_(std::exchange(other.shadow_, nullptr)),
      size_(std::exchange(other.size_, {})) {}

Surface& Surface::operator=(Surface&& other) noexcept {
  if (this != &other) {
    if (shadow_) sdl().SDL_FreeSurface(shadow_);
    window_ = std::exchange(other.window_, nullptr);
    target_ = std::exchange(other.target_, nullptr);
    shadow_ = std::exchange(other.shadow_, nullptr);
    size_ = std::exchange(other.size_, {});
  }
  return *this;
}

Surface::~Surface() {
  if (shadow_) sdl().SDL_FreeSurface(shadow_);
}

bool Surface::resize(PixelSize size) {
  // The window's surface is replaced by SDL when the window's size changes,
  // so it is asked for anew every time (no work when it is still valid).
  target_ = sdl().SDL_GetWindowSurface(window_);
  if (!target_) return false;
  const int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
  const bool direct = target_->format->format == SDL_PIXELFORMAT_XRGB8888 && target_->w == w &&
                      target_->h == h && target_->pitch == w * 4 && !SDL_MUSTLOCK(target_);
  if (direct) {
    if (shadow_) {
      sdl().SDL_FreeSurface(shadow_);
      shadow_ = nullptr;
    }
  } else if (!shadow_ || shadow_->w != w || shadow_->h != h) {
    // Another format or a size in flux: draw into a buffer of our own and
    // let SDL convert (and clip) it into the window's.
    if (shadow_) sdl().SDL_FreeSurface(shadow_);
    shadow_ = sdl().SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_XRGB8888);
    if (!shadow_ || shadow_->pitch != w * 4) {
      if (shadow_) sdl().SDL_FreeSurface(shadow_);
      shadow_ = nullptr;
      size_ = {};
      return false;
    }
  }
  size_ = size;
  return true;
}

std::span<std::uint32_t> Surface::pixels() {
  SDL_Surface* s = shadow_ ? shadow_ : target_;
  if (!s || size_.width == 0) return {};
  return {static_cast<std::uint32_t*>(s->pixels), std::size_t{size_.width} * size_.height};
}

common::Status Surface::present() {
  if (shadow_ && target_ && sdl().SDL_UpperBlit(shadow_, nullptr, target_, nullptr) != 0)
    return Error(sdl_error());
  if (sdl().SDL_UpdateWindowSurface(window_) != 0) return Error(sdl_error());
  return {};
}

// --- LoopControl ---

common::Result<Window> LoopControl::create_window(std::string_view title) {
  if (!state_->video_started) {
    choose_video_drivers();
    // The frame buffer stays in memory of ours (shared with the X server
    // where it can), rather than going through a GPU texture.
    sdl().SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    ignore_stale_wakeup_errors();
    if (sdl().SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return Error(sdl_error());
    state_->video_started = true;
  }
  SDL_Rect bounds{};
  if (sdl().SDL_GetDisplayBounds(0, &bounds) != 0) return Error(sdl_error());
  const std::string name(title);
  SDL_Window* window = sdl().SDL_CreateWindow(name.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                              std::max(bounds.w / 2, 1), std::max(bounds.h / 2, 1),
                                              SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
  if (!window) return Error(sdl_error());
  return Window(window, state_);
}

void LoopControl::exit() {
  state_->exit = true;
}

void LoopControl::wait_until(std::optional<Clock::time_point> deadline) {
  state_->wake_at = deadline;
}

// --- EventLoop ---

EventLoop::EventLoop() : state_(std::make_shared<window_detail::LoopState>()) {}

EventLoop::EventLoop(EventLoop&& other) noexcept : state_(std::move(other.state_)) {}

EventLoop::~EventLoop() {
  if (state_) sdl().SDL_Quit();
}

common::Result<EventLoop> EventLoop::create() {
  // Without SDL there can be no window, and the player says so as it does
  // when the window system refuses one.
  if (const auto& loaded = sdl_library(); !loaded)
    return loaded.error().prefixed("failed to create window: ");
  if (sdl().SDL_Init(SDL_INIT_EVENTS) != 0) return Error(sdl_error());
  return EventLoop();
}

namespace {

// The event a handler sees for an SDL event, if any.
std::optional<Event> translate(const SDL_Event& e, window_detail::LoopState& state) {
  switch (e.type) {
    case SDL_QUIT:
      return Event{EventKind::close_requested};
    case SDL_KEYDOWN:
      return Event{EventKind::key_pressed, physical_key(e.key.keysym.scancode)};
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          return Event{EventKind::close_requested};
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED:
          state.redraw_pending = true;
          return std::nullopt;
        default:
          return std::nullopt;
      }
    default:
      return std::nullopt;
  }
}

// Sleeps until an event arrives (returned) or `deadline` has passed.
// SDL waits in whole milliseconds and may overshoot its timeout by about
// one, so it is asked to wake a millisecond early and the rest is slept
// here: a frame deadline is then met to well under a millisecond, which
// matters because a late tick is never caught up.
std::optional<SDL_Event> wait_for_event(std::optional<Clock::time_point> deadline) {
  SDL_Event e;
  if (!deadline) {
    if (sdl().SDL_WaitEvent(&e) == 1) return e;
    return std::nullopt;
  }
  for (;;) {
    const auto remaining = *deadline - Clock::now();
    if (remaining <= Clock::duration::zero()) return std::nullopt;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count() - 2;
    if (ms >= 1) {
      if (sdl().SDL_WaitEventTimeout(&e, static_cast<int>(std::min<long long>(ms, 1 << 30))) == 1) return e;
      continue;
    }
    if (sdl().SDL_PollEvent(&e) == 1) return e;
    // The system's sleep overshoots by a tenth of a millisecond or so; the
    // last stretch is spun instead (a fraction of a percent of one core
    // while playing, nothing while paused).
    constexpr auto kSpin = std::chrono::microseconds(150);
    if (remaining > kSpin) std::this_thread::sleep_for(remaining - kSpin);
    while (Clock::now() < *deadline) std::this_thread::yield();
    return std::nullopt;
  }
}

}  // namespace

void EventLoop::run(const EventHandler& handler) {
  window_detail::LoopState& state = *state_;
  state.exit = false;
  LoopControl control(state_);
  handler(Event{EventKind::resumed}, control);
  std::optional<SDL_Event> woken_by;
  while (!state.exit) {
    handler(Event{EventKind::new_events}, control);
    SDL_Event e;
    while (!state.exit) {
      if (woken_by) {
        e = *woken_by;
        woken_by.reset();
      } else if (sdl().SDL_PollEvent(&e) != 1) {
        break;
      }
      if (std::optional<Event> event = translate(e, state)) handler(*event, control);
    }
    if (state.exit) break;
    if (state.redraw_pending) {
      state.redraw_pending = false;
      handler(Event{EventKind::redraw_requested}, control);
      if (state.exit) break;
    }
    handler(Event{EventKind::about_to_wait}, control);
    if (state.exit) break;
    // A redraw asked for just now is delivered at once, without sleeping.
    if (state.redraw_pending) continue;
    woken_by = wait_for_event(state.wake_at);
  }
}

}  // namespace player
