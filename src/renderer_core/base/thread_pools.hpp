#pragma once
// What drawing threads keep for their next frames (solid patterns, glyph
// masks, offscreens, pixel buffers, a PNG encoder, the thread's font state):
// each kind is a `thread_local` deriving from `ThreadPool`, which joins the
// process's registry when it is made on a thread and leaves it in its
// destructor, when the thread ends. The registry is the one way to empty
// them (RenderContext::idle empties the kept pixel buffers); it lives as long
// as the process, because threads (a blocking-pool worker, a oneTBB worker)
// may end after every render context is gone.
//
// Threads: a pool that locks is emptied at once, from whichever thread asks;
// one that only its own thread may touch is emptied by that thread at its
// next frame (`begin_frame`). A pool joins at the end of its constructor
// and leaves first thing in its destructor (`join`, `leave`), so that no
// thread empties it half made or half gone. Joining and leaving allocate
// nothing (but the registry, once): a pool may first be made in cairo's
// surface finaliser, where nothing may be. The registry's lock is held
// across every fork (platform/fork_holds.hpp); a child keeps the pools of
// the forking thread and of no thread, and forgets the others' (their
// threads are not in it). The kept
// pixel buffers go back at every idle trim of the heaps
// (platform/allocator.hpp).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace renderer_core {

class ThreadPools;

class ThreadPool {
 public:
  enum class Emptied : std::uint8_t {
    at_once,        // it locks: any thread may empty it
    on_its_thread,  // only its thread: emptied at that thread's next frame
  };
  // `kept_buffers`: one of the pools of pixel buffers kept for the next
  // frame, which RenderContext::idle gives back. `of_thread`: false for a
  // pool that belongs to no thread (emptied after the threads' own).
  explicit ThreadPool(Emptied how, bool kept_buffers = false, bool of_thread = true);
  virtual ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Gives back what the pool keeps; on its thread for `on_its_thread`.
  virtual void empty() = 0;

 protected:
  void join();
  void leave();

 private:
  friend class ThreadPools;
  ThreadPool* prev_ = nullptr;
  ThreadPool* next_ = nullptr;
  const Emptied how_;
  const bool kept_buffers_;
  const bool of_thread_;
  std::thread::id thread_;  // the thread that made it
  bool due_ = false;        // asked to empty, on its thread (under the registry's lock)
  bool joined_ = false;
};

class ThreadPools {
 public:
  enum class What : std::uint8_t { kept_buffers, everything };

  // The process's registry; never destroyed.
  static ThreadPools& process();

  // Empties the pools of `what`: those that lock now, those of one thread at
  // that thread's next `begin_frame`.
  void empty(What what);

  // On a thread about to draw a frame: empties its own pools that were asked
  // to since. Costs one atomic load when none was.
  void begin_frame();

  // The pools registered now (for tests).
  [[nodiscard]] std::size_t size() const;

 private:
  friend class ThreadPool;
  ThreadPools() = default;
  void join(ThreadPool& pool);
  void leave(ThreadPool& pool);
  void forget_other_threads_after_fork();

  mutable std::mutex mutex_;
  ThreadPool* head_ = nullptr;
  std::atomic<std::size_t> due_{0};  // pools asked to empty on their thread, not yet
};

}  // namespace renderer_core
