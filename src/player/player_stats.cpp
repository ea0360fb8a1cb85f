/*
 * Counts event-loop activity only while enabled, so a disabled instance reads no clock. `woke` and
 * `sleeping` bracket each awake stretch to find the longest stalls, `ticked` timestamps pacing
 * steps, `presented_frame` splits presents into cache hits and misses, and `summary` formats all
 * of it into one line.
 */
#include "player/player_stats.hpp"

#include <cstdio>
#include <cstdlib>

namespace player {

PlayerStats PlayerStats::from_env() {
  PlayerStats stats;
  const char* value = std::getenv(kPlayerStatsVar);
  // A variable that is set but empty leaves the stats off.
  stats.enabled = value && *value;
  return stats;
}

bool PlayerStats::late(Clock::time_point now) const {
  // Nothing is late before the first tick; afterwards, anything more than one second past that
  // tick is.
  return ticks > 0 && now - first_tick > std::chrono::seconds(1);
}

void PlayerStats::woke() {
  // Only the first wake after a sleep starts a stretch; repeated calls keep the earlier time.
  if (!enabled || awake_) return;
  awake_ = true;
  woke_at_ = Clock::now();
}

void PlayerStats::sleeping() {
  if (!enabled || !awake_) return;
  awake_ = false;
  const Clock::time_point now = Clock::now();
  const Clock::duration stretch = now - woke_at_;
  if (stretch > longest_stall) longest_stall = stretch;
  if (late(now) && stretch > longest_late_stall) longest_late_stall = stretch;
}

void PlayerStats::ticked() {
  if (!enabled) return;
  const Clock::time_point now = Clock::now();
  // The post-increment lets the first tick, seen while `ticks` is 0, fix `first_tick`.
  if (ticks++ == 0) first_tick = now;
  last_tick = now;
}

void PlayerStats::presented_frame(bool from_cache) {
  if (!enabled) return;
  ++presented;
  if (from_cache) {
    ++cache_hits;
  } else {
    ++misses;
    if (late(Clock::now())) ++late_misses;
  }
}

std::string PlayerStats::summary() const {
  using Ms = std::chrono::duration<double, std::milli>;
  const double span = std::chrono::duration<double>(last_tick - first_tick).count();
  // Tick intervals over elapsed time: 25 ticks spread over 1.0 s give 24 / 1.0 = 24.00 fps; a
  // single tick or a zero span gives 0.
  const double fps = ticks > 1 && span > 0 ? static_cast<double>(ticks - 1) / span : 0.0;
  char line[320];
  std::snprintf(line, sizeof line,
                "player stats: presented=%llu cache_hits=%llu misses=%llu late_misses=%llu ticks=%llu "
                "fps=%.2f longest_stall_ms=%.1f longest_late_stall_ms=%.1f\n",
                static_cast<unsigned long long>(presented), static_cast<unsigned long long>(cache_hits),
                static_cast<unsigned long long>(misses), static_cast<unsigned long long>(late_misses),
                static_cast<unsigned long long>(ticks), fps, Ms(longest_stall).count(),
                Ms(longest_late_stall).count());
  return line;
}

}  // namespace player
