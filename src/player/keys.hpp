#pragma once
// The keys the player knows, by their physical position on the keyboard
// (independent of the layout and of the character typed). The window layer
// maps the windowing library's key positions onto these; every key of the
// numeric keypad, and every key not listed, is `other`.

namespace player {

enum class PhysicalKey {
  other,
  escape,
  f5,
  home,
  end,
  page_up,
  page_down,
  arrow_left,
  arrow_right,
};

}  // namespace player
