#pragma once
// The windowing layer of the player, the only code that talks to SDL: an
// event loop on the main thread, one top-level window, and a software
// frame buffer of 0RGB pixels presented into the window's client area.
//
// The loop delivers, in this order per round: the events pending (key
// presses with auto-repeats, close requests), then one redraw when any was
// requested meanwhile (requests collapse into one; the window system asks
// too, on first show, uncovering and resizing), then "about to wait", after
// which it sleeps until the next event or the time the handler set.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "player/keys.hpp"

struct SDL_Window;
struct SDL_Surface;

namespace player {

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

enum class EventKind {
  resumed,           // once, when the loop starts: the time to create the window
  new_events,        // the loop woke up (a new round begins)
  key_pressed,       // a press or an auto-repeat; releases are not delivered
  close_requested,   // the window system asks the window to close
  redraw_requested,  // draw the window now
  about_to_wait,     // every pending event was handled; the loop will sleep
};

struct Event {
  EventKind kind = EventKind::new_events;
  PhysicalKey key = PhysicalKey::other;  // for key_pressed
};

// The key the player knows at an SDL scancode (a physical key position);
// `other` for every other position, the keypad's included.
PhysicalKey physical_key(int sdl_scancode);

namespace window_detail {
struct LoopState;
}

class Window {
 public:
  Window(Window&& other) noexcept;
  Window& operator=(Window&& other) noexcept;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();  // closes the window

  // The client area in physical pixels (0 in a side while minimised).
  [[nodiscard]] PixelSize client_size() const;
  // Borderless or exclusive.
  [[nodiscard]] bool is_fullscreen() const;
  // Borderless full screen on the display the window is on, without a
  // change of display mode.
  void set_borderless_fullscreen();
  void leave_fullscreen();
  // The loop delivers one redraw for all requests made before it happens.
  void request_redraw();

 private:
  friend class LoopControl;
  friend class Surface;
  Window(SDL_Window* window, std::shared_ptr<window_detail::LoopState> loop)
      : window_(window), loop_(std::move(loop)) {}

  SDL_Window* window_ = nullptr;
  std::shared_ptr<window_detail::LoopState> loop_;
};

// The window's frame buffer: width × height 0RGB words (blue in the lowest
// byte), rows top to bottom without padding, copied to the client area by
// `present`. It must be released before its window.
class Surface {
 public:
  // Fails with SDL's text when the window has no frame buffer.
  static common::Result<Surface> bind(Window& window);

  Surface(Surface&& other) noexcept;
  Surface& operator=(Surface&& other) noexcept;
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
  ~Surface();

  // Makes the buffer `size` (not 0 in either side) for the window as it is
  // now; false when the window's frame buffer cannot be had.
  bool resize(PixelSize size);
  // The buffer of the last successful resize.
  [[nodiscard]] std::span<std::uint32_t> pixels();
  // Shows the buffer in the window.
  common::Status present();

 private:
  explicit Surface(SDL_Window* window) : window_(window) {}

  SDL_Window* window_ = nullptr;
  SDL_Surface* target_ = nullptr;  // the window's own surface at the last resize
  SDL_Surface* shadow_ = nullptr;  // ours, when the window's cannot take 0RGB rows directly
  PixelSize size_;
};

// What the handler may do while the loop runs.
class LoopControl {
 public:
  // A window titled `title` whose client area is half the primary display's
  // full bounds (each side rounded down), resizable, at a position the
  // system chooses. Fails with SDL's text, also when no display can be
  // reached.
  common::Result<Window> create_window(std::string_view title);
  // The loop ends after the event being handled.
  void exit();
  // How the loop sleeps after "about to wait": until the next event (none)
  // or until `deadline` at the latest.
  void wait_until(std::optional<std::chrono::steady_clock::time_point> deadline);

 private:
  friend class EventLoop;
  explicit LoopControl(std::shared_ptr<window_detail::LoopState> state) : state_(std::move(state)) {}
  std::shared_ptr<window_detail::LoopState> state_;
};

using EventHandler = std::function<void(const Event&, LoopControl&)>;

class EventLoop {
 public:
  // Once per process, on the main thread. Fails with SDL's text. The video
  // system itself is started by the first window, so a missing display is
  // a failure of that window.
  static common::Result<EventLoop> create();

  EventLoop(EventLoop&& other) noexcept;
  EventLoop& operator=(EventLoop&&) = delete;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  // Shuts SDL down: every window and surface must be gone by then.
  ~EventLoop();

  // Runs until the handler asks it to exit.
  void run(const EventHandler& handler);

 private:
  EventLoop();
  std::shared_ptr<window_detail::LoopState> state_;
};

}  // namespace player
