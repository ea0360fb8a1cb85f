/*
 * Moves the playback position of `PlayerApp` by frames, cues, keys and the clock. `step` goes one
 * frame in the current direction and pauses on a cue frame or at either end. `apply_key` turns
 * keys into those moves: while stopped, an arrow or page key starts playback that way and takes
 * the first step at once. `pace` steps at most once per call and says when the loop should wake
 * next.
 */
#include "player/playback.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace player {

void PlayerApp::step() {
  const std::uint32_t n = total();
  if (reverse) {
    if (current == 0) {
      paused = true;
      return;
    }
    --current;
    // Arriving at frame 0 going backward, or at any cue, stops playback there.
    if (current == 0 || cue_frames.contains(current)) paused = true;
    return;
  }
  if (n == 0) {
    paused = true;
    return;
  }
  // At the last frame, going forward only pauses. Example: n = 3, current = 2: 3 < 3 fails, so the
  // position stays at 2.
  if (current + 1 < n) {
    ++current;
    if (cue_frames.contains(current)) paused = true;
  } else {
    paused = true;
  }
}

void PlayerApp::prev_cue() {
  // Standing on a cue, the lower bound is that cue itself, so the jump goes to the one before it,
  // or to 0 when none is earlier.
  auto it = cue_frames.lower_bound(current);  // first cue >= current
  current = it == cue_frames.begin() ? 0 : *std::prev(it);
  paused = true;
  reverse = true;
}

void PlayerApp::next_cue() {
  auto it = cue_frames.upper_bound(current);  // first cue > current
  const std::uint32_t n = total();
  // With no cue after the position, the jump goes to the last frame.
  current = it != cue_frames.end() ? *it : (n == 0 ? 0 : n - 1);
  paused = true;
  reverse = false;
}

KeyAction apply_key(PlayerApp& app, PhysicalKey key) {
  const bool playing_forward = !app.paused && !app.reverse;
  const bool playing_backward = !app.paused && app.reverse;
  switch (key) {
    case PhysicalKey::end: {
      const std::uint32_t n = app.total();
      app.current = n == 0 ? 0 : n - 1;
      app.paused = true;
      return KeyAction::redraw;
    }
    case PhysicalKey::home:
      app.current = 0;
      app.paused = true;
      return KeyAction::redraw;
    case PhysicalKey::page_down:
    case PhysicalKey::arrow_right:
      if (playing_forward) {
        app.next_cue();
      } else if (playing_backward) {
        app.reverse = false;
      } else {
        app.paused = false;
        app.reverse = false;
        app.step();
      }
      return KeyAction::redraw;
    case PhysicalKey::page_up:
    case PhysicalKey::arrow_left:
      if (playing_backward) {
        app.prev_cue();
      } else if (playing_forward) {
        app.reverse = true;
      } else {
        app.paused = false;
        app.reverse = true;
        app.step();
      }
      return KeyAction::redraw;
    case PhysicalKey::escape:
      return KeyAction::escape;
    case PhysicalKey::f5:
      return KeyAction::fullscreen;
    case PhysicalKey::other:
      break;
  }
  return KeyAction::none;
}

std::chrono::nanoseconds frame_interval(std::uint32_t fps) {
  // The double 1 / fps is m · 2^e exactly; m · 10^9 fits in 128 bits, so the
  // nanoseconds are rounded once, from the exact value.
  const double seconds = 1.0 / static_cast<double>(std::max<std::uint32_t>(fps, 1));
  int exp = 0;
  const double fraction = std::frexp(seconds, &exp);  // seconds = fraction · 2^exp, fraction in [0.5, 1)
  const auto mantissa = static_cast<unsigned __int128>(std::ldexp(fraction, 53));  // exact: 53 bits
  const int shift = 53 - exp;  // seconds = mantissa / 2^shift, shift > 0 for seconds <= 1
  const unsigned __int128 scaled = mantissa * 1'000'000'000u;
  unsigned __int128 ns = scaled >> shift;
  const unsigned __int128 rest = scaled - (ns << shift);
  const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
  // Ties round to the even count.
  if (rest > half || (rest == half && (ns & 1) != 0)) ++ns;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

Pacing pace(PlayerApp& app, std::chrono::steady_clock::time_point now) {
  if (app.paused || app.total() == 0) return Pacing{};
  const std::chrono::nanoseconds interval = frame_interval(app.fps);
  // A clock reading before `last_tick` counts as no time elapsed.
  const auto elapsed =
      now > app.last_tick ? now - app.last_tick : std::chrono::steady_clock::duration::zero();
  if (elapsed >= interval) {
    // `last_tick` moves to `now`, not to `last_tick + interval`, so a late wake does not catch up
    // with extra steps. Example: interval 40 ms, woken 50 ms after the tick: one step, and the
    // next wake is 40 ms after now.
    app.last_tick = now;
    app.step();
    return Pacing{true, now + interval};
  }
  return Pacing{false, app.last_tick + interval};
}

}  // namespace player
