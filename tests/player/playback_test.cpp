// Playback without a window: the single step, the cue jumps, the key map and
// the pacing, as tables over the playing situations.

#include "player/playback.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "player_fixtures.hpp"

namespace {

using player::KeyAction;
using player::PhysicalKey;
using player::PlayerApp;
using player_test::player_with;
using namespace std::chrono_literals;

// The three fields of PlayerApp that keys and steps change, compared as one value so that each
// table row checks position, pause and direction together; a default State is paused_at(0), the
// position player_with starts from.
struct State {
  std::uint32_t current = 0;
  bool paused = true;
  bool reverse = false;

  friend bool operator==(const State&, const State&) = default;
};

// Lets gtest print a failing State readably, for example {current 10, paused, forward} against
// {current 11, playing, forward}.
std::ostream& operator<<(std::ostream& os, const State& s) {
  return os << "{current " << s.current << (s.paused ? ", paused" : ", playing")
            << (s.reverse ? ", backward}" : ", forward}");
}

// The direction flag matters while paused: backward keys leave reverse set, and End and Home pause
// without clearing it.
constexpr State paused_at(std::uint32_t f, bool reverse = false) {
  return {f, true, reverse};
}
constexpr State forward_at(std::uint32_t f) {
  return {f, false, false};
}
constexpr State backward_at(std::uint32_t f) {
  return {f, false, true};
}

// Reads back only the three fields State holds; last_tick is checked separately where it matters.
State state_of(const PlayerApp& app) {
  return {app.current, app.paused, app.reverse};
}
// Overwrites just these three fields, so fps 24, the timeline and the cues stay as player_with set
// them.
void set_state(PlayerApp& app, State s) {
  app.current = s.current;
  app.paused = s.paused;
  app.reverse = s.reverse;
}

TEST(PlayerKeys, EveryKeyInEveryPlayingSituation) {
  struct Case {
    const char* what;
    std::uint32_t total;
    package::CueFrames cues;
    State before;
    PhysicalKey key;
    State after;
    KeyAction action;
  };
  using K = PhysicalKey;
  // Each row names a situation, the timeline length and cues, the state before, the key, and the
  // state and KeyAction expected after. With total 0 every move stays on frame 0 and ends paused.
  const Case cases[] = {
      // Forward keys.
      {"paused before a cue: one press moves one frame onto it",
       30,
       {10},
       paused_at(9),
       K::page_down,
       paused_at(10),
       KeyAction::redraw},
      {"paused on a cue: play leaves it",
       30,
       {10, 20},
       paused_at(10),
       K::page_down,
       forward_at(11),
       KeyAction::redraw},
      {"paused backward: play turns forward",
       30,
       {},
       paused_at(5, true),
       K::arrow_right,
       forward_at(6),
       KeyAction::redraw},
      {"playing forward: jump to the next cue",
       30,
       {10, 20},
       forward_at(5),
       K::page_down,
       paused_at(10),
       KeyAction::redraw},
      {"playing forward on a cue: the cue itself is no target",
       30,
       {10, 20},
       forward_at(10),
       K::arrow_right,
       paused_at(20),
       KeyAction::redraw},
      {"playing forward past the last cue: to the last frame",
       30,
       {10, 20},
       forward_at(25),
       K::page_down,
       paused_at(29),
       KeyAction::redraw},
      {"playing backward: turns forward without a step",
       30,
       {10},
       backward_at(15),
       K::page_down,
       forward_at(15),
       KeyAction::redraw},
      {"paused on the last frame: play stops again at once",
       30,
       {},
       paused_at(29),
       K::page_down,
       paused_at(29),
       KeyAction::redraw},
      // Backward keys.
      {"paused after a cue: one press moves one frame onto it",
       30,
       {10},
       paused_at(11),
       K::page_up,
       paused_at(10, true),
       KeyAction::redraw},
      {"paused on a cue: play backward leaves it",
       30,
       {10, 20},
       paused_at(20),
       K::arrow_left,
       backward_at(19),
       KeyAction::redraw},
      {"paused on frame 1: the step to 0 stops",
       30,
       {},
       paused_at(1),
       K::page_up,
       paused_at(0, true),
       KeyAction::redraw},
      {"paused on frame 0: play stops again at once",
       30,
       {5},
       paused_at(0),
       K::page_up,
       paused_at(0, true),
       KeyAction::redraw},
      {"playing backward: jump to the previous cue",
       30,
       {10, 20},
       backward_at(15),
       K::page_up,
       paused_at(10, true),
       KeyAction::redraw},
      {"playing backward on a cue: the cue itself is no target",
       30,
       {10},
       backward_at(10),
       K::arrow_left,
       paused_at(0, true),
       KeyAction::redraw},
      {"playing backward before every cue: to frame 0",
       30,
       {10, 20},
       backward_at(5),
       K::page_up,
       paused_at(0, true),
       KeyAction::redraw},
      {"playing forward: turns backward without a step",
       30,
       {10},
       forward_at(15),
       K::page_up,
       backward_at(15),
       KeyAction::redraw},
      // End and Home pause and keep the direction.
      {"End while playing backward",
       30,
       {10},
       backward_at(15),
       K::end,
       paused_at(29, true),
       KeyAction::redraw},
      {"End while paused", 30, {}, paused_at(3), K::end, paused_at(29), KeyAction::redraw},
      {"Home while playing forward", 30, {10}, forward_at(15), K::home, paused_at(0), KeyAction::redraw},
      {"Home while playing backward", 30, {}, backward_at(7), K::home, paused_at(0, true), KeyAction::redraw},
      // Keys for the window change nothing here.
      {"Escape", 30, {}, forward_at(7), K::escape, forward_at(7), KeyAction::escape},
      {"F5", 30, {}, backward_at(7), K::f5, backward_at(7), KeyAction::fullscreen},
      {"any other key", 30, {}, forward_at(7), K::other, forward_at(7), KeyAction::none},
      // An empty timeline.
      {"End without frames", 0, {}, paused_at(0), K::end, paused_at(0), KeyAction::redraw},
      {"play forward without frames", 0, {}, paused_at(0), K::page_down, paused_at(0), KeyAction::redraw},
      {"next cue without frames", 0, {}, forward_at(0), K::page_down, paused_at(0), KeyAction::redraw},
  };
  // A fresh player per row, so no row's state leaks into the next.
  for (const Case& c : cases) {
    PlayerApp app = player_with(c.total, c.cues);
    set_state(app, c.before);
    // apply_key must leave last_tick alone; the pacing test for play started after a long pause
    // depends on the stale tick to step again at once.
    const auto tick_before = app.last_tick;
    EXPECT_EQ(player::apply_key(app, c.key), c.action) << c.what;
    EXPECT_EQ(state_of(app), c.after) << c.what;
    EXPECT_EQ(app.last_tick, tick_before) << c.what << ": no key changes last_tick";
  }
}

// Traced over cues {10, 20} and 30 frames: a press while paused on 0 starts play and steps to 1.
// The next press while playing jumps and pauses on 10. The next press leaves the cue to 11, and so
// on, until the jump past the last cue pauses on frame 29.
TEST(PlayerKeys, HoldingPageDownAlternatesPlayAndJump) {
  // Every auto-repeat acts like a new press.
  PlayerApp app = player_with(30, {10, 20});
  const State expected[] = {forward_at(1), paused_at(10),  forward_at(11),
                            paused_at(20), forward_at(21), paused_at(29)};
  for (const State& s : expected) {
    player::apply_key(app, PhysicalKey::page_down);
    EXPECT_EQ(state_of(app), s);
  }
}

// One call of step() per row: it moves one frame in the current direction and pauses on a cue, on
// frame 0 going backward, or at either end. It moves even when already paused.
TEST(PlayerStep, ForwardAndBackwardStops) {
  struct Case {
    const char* what;
    std::uint32_t total;
    package::CueFrames cues;
    State before;
    State after;
  };
  const Case cases[] = {
      {"forward onto a cue pauses there", 30, {10}, forward_at(9), paused_at(10)},
      {"forward between cues", 30, {10}, forward_at(3), forward_at(4)},
      {"forward at the last frame pauses without moving", 30, {}, forward_at(29), paused_at(29)},
      {"backward onto a cue pauses there", 30, {10}, backward_at(11), paused_at(10, true)},
      {"backward onto 0 pauses although 0 is no cue", 30, {}, backward_at(1), paused_at(0, true)},
      {"backward at 0 pauses without moving", 30, {}, backward_at(0), paused_at(0, true)},
      {"a step never clears paused", 30, {}, paused_at(4), paused_at(5)},
      {"forward without frames pauses", 0, {}, forward_at(0), paused_at(0)},
      {"a cue beyond the last frame never stops play", 5, {7}, forward_at(3), forward_at(4)},
  };
  // Each row starts from a fresh player, so a step is tested in isolation from earlier rows.
  for (const Case& c : cases) {
    PlayerApp app = player_with(c.total, c.cues);
    set_state(app, c.before);
    app.step();
    EXPECT_EQ(state_of(app), c.after) << c.what;
  }
}

// The first press plays and steps onto frame 1, then each step() adds a frame until the cue at 10
// pauses play. That gives the frames 1 through 10: ten entries.
TEST(PlayerStep, PlaysFromCueToCue) {
  PlayerApp app = player_with(30, {10, 20});
  player::apply_key(app, PhysicalKey::page_down);
  std::vector<std::uint32_t> shown{app.current};
  while (!app.paused) {
    app.step();
    shown.push_back(app.current);
  }
  EXPECT_EQ(shown.front(), 1u);
  EXPECT_EQ(shown.back(), 10u);
  EXPECT_EQ(shown.size(), 10u);

  // On a cue a press resumes with one step, to 11, rather than jumping; play then runs on until
  // the next cue, 20.
  player::apply_key(app, PhysicalKey::page_down);  // leaves the cue
  EXPECT_EQ(state_of(app), forward_at(11));
  while (!app.paused) app.step();
  EXPECT_EQ(state_of(app), paused_at(20));
}

// The interval is 1e9 ns divided by fps, rounded to the nearest ns with ties to even. For example
// 24 fps gives 41,666,666.67 ns, which rounds to 41,666,667. 0 fps is treated like 1 fps, and
// 4294967295 fps gives about 0.23 ns, which rounds to 0.
TEST(FrameInterval, RoundsHalfToEven) {
  struct Case {
    std::uint32_t fps;
    std::int64_t ns;
  } cases[] = {
      {24, 41'666'667},
      {30, 33'333'333},
      {25, 40'000'000},
      {60, 16'666'667},
      {0, 1'000'000'000},
      {1, 1'000'000'000},
      {3, 333'333'333},
      {7, 142'857'143},
      // 1/1024 s is 976,562.5 ns exactly: the tie goes to the even neighbour.
      {1024, 976'562},
      {2048, 488'281},
      {4294967295u, 0},
  };
  // Compares raw nanosecond counts so that a rounding off by one shows up.
  for (const Case& c : cases) EXPECT_EQ(player::frame_interval(c.fps).count(), c.ns) << c.fps << " fps";
}

TEST(Pacing, StepsOnceAnIntervalHasPassed) {
  PlayerApp app = player_with(30, {10});
  const auto t0 = std::chrono::steady_clock::now();
  // The interval for player_with's 24 fps, taken from the FrameInterval table above.
  const auto interval = 41'666'667ns;

  // Paused: sleep until the next event.
  app.last_tick = t0;
  // While paused, pace never steps and returns no wake time, however much time has passed.
  auto p = player::pace(app, t0 + 10s);
  EXPECT_FALSE(p.stepped);
  EXPECT_FALSE(p.wake_at.has_value());

  set_state(app, forward_at(5));
  // One nanosecond short of the interval: no step, and the wake time is last_tick plus the
  // interval.
  p = player::pace(app, t0 + interval - 1ns);
  EXPECT_FALSE(p.stepped);
  ASSERT_TRUE(p.wake_at.has_value());
  EXPECT_EQ(*p.wake_at, t0 + interval);
  EXPECT_EQ(app.current, 5u);

  // Exactly one interval: one step, last_tick moves to now, and the next wake is one interval
  // later.
  p = player::pace(app, t0 + interval);
  EXPECT_TRUE(p.stepped);
  EXPECT_EQ(app.current, 6u);
  EXPECT_EQ(app.last_tick, t0 + interval);
  EXPECT_EQ(*p.wake_at, t0 + 2 * interval);

  // A late tick moves one frame and counts the next interval from itself.
  const auto late = t0 + interval + 500ms;
  // 500 ms late is still a single step: last_tick becomes the late reading, so missed intervals
  // are not caught up.
  p = player::pace(app, late);
  EXPECT_TRUE(p.stepped);
  EXPECT_EQ(app.current, 7u);
  EXPECT_EQ(app.last_tick, late);
  EXPECT_EQ(*p.wake_at, late + interval);

  // A clock reading before the last tick counts as no time passed.
  p = player::pace(app, late - 1s);
  // now lies 1 s before last_tick; the elapsed time counts as zero rather than wrapping, so there
  // is no step and the deadline is unchanged.
  EXPECT_FALSE(p.stepped);
  EXPECT_EQ(*p.wake_at, late + interval);

  // Playing onto the cue pauses; then the loop sleeps without a deadline.
  set_state(app, forward_at(9));
  // Stepping from 9 onto cue 10 pauses. From then on pace sleeps with no deadline, even 10
  // intervals later.
  p = player::pace(app, late + interval);
  EXPECT_TRUE(p.stepped);
  EXPECT_EQ(state_of(app), paused_at(10));
  p = player::pace(app, late + 10 * interval);
  EXPECT_FALSE(p.stepped);
  EXPECT_FALSE(p.wake_at.has_value());
}

// With fps set to 0 the interval is 1 s: 999 ms is not enough to step, and 1 s is.
TEST(Pacing, ZeroFpsPlaysOneFramePerSecond) {
  PlayerApp app = player_with(30);
  app.fps = 0;
  const auto t0 = std::chrono::steady_clock::now();
  app.last_tick = t0;
  set_state(app, forward_at(0));
  EXPECT_FALSE(player::pace(app, t0 + 999ms).stepped);
  EXPECT_TRUE(player::pace(app, t0 + 1s).stepped);
}

// The key steps 0 to 1 without touching last_tick. Since t0 plus 5 s lies far past t0 plus one
// interval, the very next pace steps again, to 2.
TEST(Pacing, PlayStartedAfterALongPauseStepsAgainAtOnce) {
  // The key steps once; last_tick still holds the old tick, so the next
  // about-to-wait steps again.
  PlayerApp app = player_with(30);
  const auto t0 = std::chrono::steady_clock::now();
  app.last_tick = t0;
  player::apply_key(app, PhysicalKey::page_down);
  EXPECT_EQ(app.current, 1u);
  EXPECT_TRUE(player::pace(app, t0 + 5s).stepped);
  EXPECT_EQ(app.current, 2u);
}

}  // namespace
