// The private X display of the window tests: keys typed on it leave the
// keyboard map as it was. The X server switches the core keyboard's map
// whenever keys come from another device than the last ones did, and
// openbox answers every change of the map by dropping its key bindings and
// taking them anew, one round trip each; a key arriving meanwhile (the F4
// of an Alt+F4 sent right after an Alt that caused the switch) goes to the
// focused window instead of the binding. Skipped when Xvfb, openbox,
// xdotool or ImageMagick are missing.

#include "support/virtual_display.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"

// Last: Xlib defines macros (Status, Bool, None) that clash with ordinary
// names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

TEST(VirtualDisplay, TypedKeysLeaveTheKeyboardMapAsItWas) {
  qm_test::TempDir dir;
  std::string why;
  auto display = qm_test::VirtualDisplay::start(320, 200, dir.path(), why);
  if (!display) GTEST_SKIP() << why;

  ::Display* x = XOpenDisplay(display->name().c_str());
  ASSERT_NE(x, nullptr);
  int opcode = 0, event_base = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  ASSERT_TRUE(XkbQueryExtension(x, &opcode, &event_base, &error_base, &major, &minor));
  // A new keyboard (the switch of devices) and a change of the map in place
  // (a key code bound anew) both make openbox take its bindings again.
  constexpr unsigned long kChanges = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
  XkbSelectEvents(x, XkbUseCoreKbd, kChanges, kChanges);
  XSync(x, False);

  for (const char* key : {"Next", "alt+F4", "Escape"}) {
    EXPECT_EQ(display->xdotool({"key", key}).status, 0) << key;
  }
  // xdotool ends once the server has handled its keys, so every event they
  // caused is queued here before the answer to this round trip.
  XSync(x, False);
  int changes = 0;
  while (XEventsQueued(x, QueuedAlready) > 0) {
    XEvent e;
    XNextEvent(x, &e);
    if (e.type == event_base) ++changes;
  }
  XCloseDisplay(x);
  EXPECT_EQ(changes, 0) << "the keys changed the keyboard map; openbox retook its key bindings meanwhile";
}

}  // namespace
