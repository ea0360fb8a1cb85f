// The window layer's key positions: the navigation keys by their physical
// position, never the numeric keypad's keys of the same meaning.

#include "player/window.hpp"

#include <SDL2/SDL_scancode.h>
#include <gtest/gtest.h>

namespace {

using player::PhysicalKey;

TEST(PhysicalKeys, NavigationKeysButNotTheKeypad) {
  struct Case {
    SDL_Scancode scancode;
    PhysicalKey key;
  } cases[] = {
      {SDL_SCANCODE_ESCAPE, PhysicalKey::escape},
      {SDL_SCANCODE_F5, PhysicalKey::f5},
      {SDL_SCANCODE_HOME, PhysicalKey::home},
      {SDL_SCANCODE_END, PhysicalKey::end},
      {SDL_SCANCODE_PAGEUP, PhysicalKey::page_up},
      {SDL_SCANCODE_PAGEDOWN, PhysicalKey::page_down},
      {SDL_SCANCODE_LEFT, PhysicalKey::arrow_left},
      {SDL_SCANCODE_RIGHT, PhysicalKey::arrow_right},
      // The keypad's keys with the same meaning (Num Lock off) or digits
      // (on) have positions of their own.
      {SDL_SCANCODE_KP_1, PhysicalKey::other},  // End
      {SDL_SCANCODE_KP_3, PhysicalKey::other},  // Page Down
      {SDL_SCANCODE_KP_4, PhysicalKey::other},  // Left
      {SDL_SCANCODE_KP_6, PhysicalKey::other},  // Right
      {SDL_SCANCODE_KP_7, PhysicalKey::other},  // Home
      {SDL_SCANCODE_KP_9, PhysicalKey::other},  // Page Up
      // Other keys, and a key without a known position.
      {SDL_SCANCODE_UP, PhysicalKey::other},
      {SDL_SCANCODE_DOWN, PhysicalKey::other},
      {SDL_SCANCODE_F4, PhysicalKey::other},
      {SDL_SCANCODE_SPACE, PhysicalKey::other},
      {SDL_SCANCODE_LSHIFT, PhysicalKey::other},
      {SDL_SCANCODE_UNKNOWN, PhysicalKey::other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(player::physical_key(c.scancode), c.key) << "scancode " << static_cast<int>(c.scancode);
  }
}

}  // namespace
