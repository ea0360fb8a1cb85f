#pragma once
// Whether a write that waits for its peer still makes progress: the peer
// makes progress while the count of bytes it has acknowledged grows
// (bytes_acked.hpp), and a write ends once that count has stood still for
// its whole bound.
//
// The count is looked at every `bound / kLooksPerBound`, and the bound runs
// from the last look that saw it grow. A peer's socket buffers take what
// they can hold at once, just after a write begins, whether or not the
// peer ever reads: that counts as progress of that moment only, so a peer
// that then takes nothing is cut a bound later, not two.
//
//   PeerProgress progress(now, bound, bytes_acked(fd));
//   … at progress.next_look():
//   progress.look(now, bytes_acked(fd));
//   if (now >= progress.until()) … the peer has stalled

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

namespace server::http {

class PeerProgress {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kLooksPerBound = 30;

  // A write that begins at `start` with the peer's count at `acked` (none
  // when the system cannot tell: the bound then runs from the start).
  PeerProgress(Clock::time_point start, std::chrono::milliseconds bound, std::optional<std::uint64_t> acked)
      : bound_(bound),
        every_(std::max(std::chrono::milliseconds(1), bound / kLooksPerBound)),
        acked_(acked),
        since_(start),
        look_at_(start + every_) {}

  // The peer's count as seen at `now`.
  void look(Clock::time_point now, std::optional<std::uint64_t> acked) {
    if (acked && acked_ && *acked > *acked_) since_ = now;
    if (acked) acked_ = acked;
    look_at_ = now + every_;
  }

  // When the bound passes unless a look sees progress first.
  [[nodiscard]] Clock::time_point until() const { return since_ + bound_; }
  // When to look next: at the latest when the bound passes.
  [[nodiscard]] Clock::time_point next_look() const { return std::min(look_at_, until()); }

 private:
  std::chrono::milliseconds bound_;
  std::chrono::milliseconds every_;
  std::optional<std::uint64_t> acked_;  // when last seen
  Clock::time_point since_;             // the last progress seen, or the start
  Clock::time_point look_at_;
};

}  // namespace server::http
