#include "player/x11_errors.hpp"

// Kept apart from the rest of the player: Xlib's headers define macros
// (Status, None, Bool) that clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/Xproto.h>

namespace player {

namespace {

XErrorHandler previous_handler = nullptr;
bool installed = false;

int on_x_error(Display* display, XErrorEvent* error) {
  // The player itself sends no events; only SDL's wakeups to its own
  // window reach a window that may just have gone.
  if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
  return previous_handler ? previous_handler(display, error) : 0;
}

}  // namespace

void ignore_stale_wakeup_errors() {
  if (installed) return;
  installed = true;
  previous_handler = XSetErrorHandler(on_x_error);
}

}  // namespace player
