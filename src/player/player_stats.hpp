#pragma once
// Counters of the event loop, for measuring playback: how many frames were
// presented from the frame cache and how many had to be rendered on the
// event loop (misses), the pacing ticks and their rate, and the longest
// stretch of the loop between two sleeps (a stall: no event is handled
// meanwhile; a pacing tick and the redraw it asks for count as one). Off unless QUILLMOTE_PLAYER_STATS is set
// and not empty; the player then writes one line with them to standard error when it ends. When off, nothing
// reads a clock for them.

#include <chrono>
#include <cstdint>
#include <string>

namespace player {

inline constexpr const char* kPlayerStatsVar = "QUILLMOTE_PLAYER_STATS";

struct PlayerStats {
  using Clock = std::chrono::steady_clock;

  bool enabled = false;
  std::uint64_t presented = 0;    // redraws that reached the window
  std::uint64_t cache_hits = 0;   // of those, copied from the frame cache
  std::uint64_t misses = 0;       // rendered on the event loop
  std::uint64_t late_misses = 0;  // misses more than a second after playback first started
  std::uint64_t ticks = 0;        // pacing steps
  Clock::time_point first_tick{};
  Clock::time_point last_tick{};
  Clock::duration longest_stall{};       // the longest stretch between two sleeps
  Clock::duration longest_late_stall{};  // the same, from a second after playback first started

  // Enabled when the environment asks for it.
  static PlayerStats from_env();

  // The loop woke up; and it is about to sleep again.
  void woke();
  void sleeping();
  void ticked();
  void presented_frame(bool from_cache);

  // "player stats: presented=N cache_hits=N misses=N late_misses=N ticks=N
  // fps=F longest_stall_ms=F longest_late_stall_ms=F"; fps is the pacing
  // rate between the first and the last tick.
  [[nodiscard]] std::string summary() const;

 private:
  [[nodiscard]] bool late(Clock::time_point now) const;

  bool awake_ = false;
  Clock::time_point woke_at_{};
};

}  // namespace player
