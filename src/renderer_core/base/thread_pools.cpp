#include "renderer_core/base/thread_pools.hpp"

#include "platform/allocator.hpp"
#include "platform/fork_holds.hpp"

namespace renderer_core {

namespace {

void give_back_kept_buffers() {
  ThreadPools::process().empty(ThreadPools::What::kept_buffers);
}

ThreadPools* g_pools = nullptr;

}  // namespace

ThreadPool::ThreadPool(Emptied how, bool kept_buffers, bool of_thread)
    : how_(how), kept_buffers_(kept_buffers), of_thread_(of_thread), thread_(std::this_thread::get_id()) {}

ThreadPool::~ThreadPool() {
  leave();
}

void ThreadPool::join() {
  if (joined_) return;
  ThreadPools::process().join(*this);
  joined_ = true;
}

void ThreadPool::leave() {
  if (!joined_) return;
  ThreadPools::process().leave(*this);
  joined_ = false;
}

ThreadPools& ThreadPools::process() {
  // Never destroyed: pools leave it when their threads end, which may be
  // after static destruction has begun. Held across fork, so that a child
  // (a worker process) never starts with the lock held by a thread it does
  // not have. The kept buffers go back with the heaps at every idle trim
  // (platform/allocator.hpp): they are mapped on their own, where no heap
  // trim reaches.
  static ThreadPools* const pools = [] {
    g_pools = new ThreadPools();
    platform::hold_across_fork({.before = [] { g_pools->mutex_.lock(); },
                                .in_parent = [] { g_pools->mutex_.unlock(); },
                                .in_child = [] { g_pools->forget_other_threads_after_fork(); }});
    platform::give_back_when_idle(&give_back_kept_buffers);
    return g_pools;
  }();
  return *pools;
}

void ThreadPools::forget_other_threads_after_fork() {
  // Only the forking thread goes on in the child. The others' pools are
  // left out of the list unread beyond their links: the C library hands
  // those threads' stacks, their thread-local storage with them, to the
  // threads the child starts, whose own pools are made there anew.
  const std::thread::id self = std::this_thread::get_id();
  ThreadPool* kept = nullptr;
  std::size_t due = 0;
  for (ThreadPool* p = head_; p;) {
    ThreadPool* const next = p->next_;
    if (!p->of_thread_ || p->thread_ == self) {
      p->prev_ = nullptr;
      p->next_ = kept;
      if (kept) kept->prev_ = p;
      kept = p;
      if (p->due_) ++due;
    }
    p = next;
  }
  head_ = kept;
  due_.store(due, std::memory_order_relaxed);
  mutex_.unlock();
}

void ThreadPools::join(ThreadPool& pool) {
  std::lock_guard lock(mutex_);
  pool.next_ = head_;
  if (head_) head_->prev_ = &pool;
  head_ = &pool;
}

void ThreadPools::leave(ThreadPool& pool) {
  std::lock_guard lock(mutex_);
  if (pool.due_) due_.fetch_sub(1, std::memory_order_relaxed);
  if (pool.prev_)
    pool.prev_->next_ = pool.next_;
  else
    head_ = pool.next_;
  if (pool.next_) pool.next_->prev_ = pool.prev_;
}

void ThreadPools::empty(What what) {
  std::lock_guard lock(mutex_);
  // The threads' own pools first, then those of no thread, so that what a
  // thread's pool handed on meanwhile goes too. Pools of other threads are
  // only reached under the lock: their threads may be ending.
  for (const bool of_thread : {true, false}) {
    for (ThreadPool* p = head_; p; p = p->next_) {
      if (p->of_thread_ != of_thread || (what == What::kept_buffers && !p->kept_buffers_)) continue;
      if (p->how_ == ThreadPool::Emptied::at_once) {
        p->empty();
      } else if (!p->due_) {
        p->due_ = true;
        due_.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }
}

void ThreadPools::begin_frame() {
  if (due_.load(std::memory_order_relaxed) == 0) return;
  const std::thread::id self = std::this_thread::get_id();
  // This thread's pools are emptied outside the lock (emptying one may make
  // another, which joins); only this thread ends them, so they stay.
  constexpr std::size_t kBatch = 16;
  for (;;) {
    ThreadPool* mine[kBatch];
    std::size_t n = 0;
    {
      std::lock_guard lock(mutex_);
      for (ThreadPool* p = head_; p && n < kBatch; p = p->next_) {
        if (!p->due_ || p->thread_ != self) continue;
        p->due_ = false;
        due_.fetch_sub(1, std::memory_order_relaxed);
        mine[n++] = p;
      }
    }
    for (std::size_t i = 0; i < n; ++i) mine[i]->empty();
    if (n < kBatch) return;
  }
}

std::size_t ThreadPools::size() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const ThreadPool* p = head_; p; p = p->next_) ++n;
  return n;
}

}  // namespace renderer_core
