#pragma once
// A byte budget for the frames a process renders at once. The pixmap limit
// bounds one frame, not how many are in flight: four threads on 16384²
// frames would hold four gigabytes of pixels. Each frame job takes a lease
// on the bytes its frame will hold before drawing it and gives it back
// once the frame is encoded, so huge frames go fewer at a time while
// ordinary ones never wait. The process's budget lives in memory shared
// with the worker processes a batch run forks (process::SharedWithWorkers),
// so that their frames count against the same bytes.
//
//   ByteBudget::Lease lease = frame_byte_budget().acquire(bytes);
//   ... draw, encode ...
//   // the lease ends with its scope

#include <pthread.h>

#include <algorithm>
#include <cstdint>

namespace server {

class ByteBudget {
 public:
  explicit ByteBudget(std::uint64_t capacity);
  ~ByteBudget();
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& o) noexcept : budget_(o.budget_), bytes_(o.bytes_) { o.budget_ = nullptr; }
    Lease& operator=(Lease&& o) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { release(); }
    void release();

   private:
    friend class ByteBudget;
    Lease(ByteBudget* b, std::uint64_t bytes) : budget_(b), bytes_(bytes) {}
    ByteBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
  };

  // Waits until `bytes` fit beside the leases held, or until no lease is
  // held at all (a request larger than the capacity then runs alone).
  // Requests are served in the order they came, so a large one is not
  // overtaken for ever by small ones. A request that has to wait says so
  // at debug level ("frame waits for the pixmap budget").
  Lease acquire(std::uint64_t bytes);

  [[nodiscard]] std::uint64_t capacity() const { return capacity_; }
  [[nodiscard]] std::uint64_t in_use() const;

 private:
  void give_back(std::uint64_t bytes);

  const std::uint64_t capacity_;
  // Process-shared, so that the budget works in shared memory too.
  mutable pthread_mutex_t mutex_;
  pthread_cond_t cv_;
  std::uint64_t used_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

// The bytes all frame jobs of the process may hold at once: 2 GiB, so one
// frame at the pixmap limit (2^28 pixels) runs alone, 8K frames run eight
// at a time and anything smaller is not held back.
inline constexpr std::uint64_t kFrameBytesInFlight = std::uint64_t{2} << 30;

// The process-wide budget of kFrameBytesInFlight, in shared memory (made
// at the first call, before any worker is forked).
ByteBudget& frame_byte_budget();

}  // namespace server
