#pragma once
// Part of the window layer (window.cpp): a guard against a race in SDL's
// X11 back end.

namespace player {

// SDL wakes its own blocked event wait by sending a client message to the
// window over a second X connection. When the window is destroyed right
// after such an event (Escape, for example), the X server may see the
// destruction first and answer the message with BadWindow, and Xlib's
// default handler then ends the whole process with status 1. Those errors
// are dropped here; every other X error goes to the handler that was in
// place before. Idempotent; call before SDL starts its video system.
void ignore_stale_wakeup_errors();

}  // namespace player
