#include "renderer_raster/pixel_buffers.hpp"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "renderer_core/base/thread_pools.hpp"

namespace renderer_raster::pixel_buffers {

namespace {

struct Buffer {
  void* data = nullptr;
  std::size_t capacity = 0;  // a multiple of kHugePageBytes
};

std::size_t capacity_for(std::size_t bytes) {
  return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

// Fresh zeroed pages, 2 MiB-aligned: over-map by one huge page and unmap
// the ends, since mmap itself only aligns to the base page.
void* map_fresh(std::size_t capacity) {
  const std::size_t span = capacity + kHugePageBytes;
  void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (start + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  if (aligned > start) munmap(p, aligned - start);
  const std::uintptr_t end = start + span, used_end = aligned + capacity;
  if (end > used_end) munmap(reinterpret_cast<void*>(used_end), end - used_end);
  void* data = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  // Refused where transparent huge pages are off; the pages are then small.
  madvise(data, capacity, MADV_HUGEPAGE);
#endif
  return data;
}

void unmap(const Buffer& b) {
  munmap(b.data, b.capacity);
}

// Buffers any thread may take, within a byte budget; the oldest go first.
using renderer_core::ThreadPool;

// The process-wide pool: a pool of the registry that belongs to no thread.
class Pool final : public ThreadPool {
 public:
  static constexpr std::size_t kMaxBytes = std::size_t{128} << 20;
  static constexpr std::size_t kMaxBuffers = 16;

  Pool() : ThreadPool(Emptied::at_once, true, false) {
    free_.reserve(kMaxBuffers);
    join();
  }

  // Unmapped outside the pool's lock.
  void empty() override {
    Buffer taken[kMaxBuffers];
    const std::size_t n = take_all(taken);
    for (std::size_t i = 0; i < n; ++i) unmap(taken[i]);
  }

  bool take(std::size_t capacity, Buffer& out) {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < free_.size(); ++i) {
      if (free_[i].capacity == capacity) {
        out = free_[i];
        cached_ -= capacity;
        free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
      }
    }
    return false;
  }

  std::size_t bytes() {
    std::lock_guard lock(mu_);
    return cached_;
  }

  // Hands every buffer to `out` (at most kMaxBuffers), none left behind.
  std::size_t take_all(Buffer* out) {
    std::lock_guard lock(mu_);
    const std::size_t n = free_.size();
    for (std::size_t i = 0; i < n; ++i) out[i] = free_[i];
    free_.clear();
    cached_ = 0;
    return n;
  }

  // Never allocates: it runs in cairo's surface finaliser.
  void give(const Buffer& b) {
    if (b.capacity > kMaxBytes) {
      unmap(b);
      return;
    }
    Buffer dropped[kMaxBuffers + 1];
    std::size_t n = 0;
    {
      std::lock_guard lock(mu_);
      while (!free_.empty() && (cached_ + b.capacity > kMaxBytes || free_.size() >= kMaxBuffers)) {
        dropped[n++] = free_.front();
        cached_ -= free_.front().capacity;
        free_.erase(free_.begin());
      }
      if (cached_ + b.capacity <= kMaxBytes) {
        free_.push_back(b);  // within the reserved room
        cached_ += b.capacity;
      } else {
        dropped[n++] = b;
      }
    }
    for (std::size_t i = 0; i < n; ++i) unmap(dropped[i]);
  }

 private:
  std::mutex mu_;
  std::vector<Buffer> free_;
  std::size_t cached_ = 0;
};

Pool& pool() {
  static Pool* p = new Pool();  // never destroyed: surfaces may outlive static teardown
  return *p;
}

// Bytes held in all threads' caches together: the project server runs
// frames on many threads, and their caches must not add up without bound.
constexpr std::size_t kMaxThreadCachedBytes = std::size_t{256} << 20;
std::atomic<std::size_t> g_thread_cached{0};

// A thread's own last few buffers: a frame job takes back the frame (and
// clip offscreen) it gave back, with its pages warm and without the pool's
// lock. Its own lock is only ever contended by the registry's emptying
// (RenderContext::idle), which may come from any thread.
struct ThreadCache final : ThreadPool {
  static constexpr std::size_t kMaxBuffers = 2;
  static constexpr std::size_t kMaxBytes = std::size_t{48} << 20;

  std::mutex mu;
  Buffer slots[kMaxBuffers];  // the most recent last
  std::size_t count = 0;
  std::size_t bytes = 0;

  ThreadCache() : ThreadPool(Emptied::at_once, true) {
    // The pool is made (and joins the registry) before any cache's lock is
    // held: joining under `mu` could wait for an emptying that waits for it.
    (void)pool();
    join();
  }

  // The buffers are unmapped outside the lock: a thread that renders
  // meanwhile only waits while its cache is emptied.
  void empty() override {
    Buffer mine[kMaxBuffers];
    std::size_t n = 0;
    {
      std::lock_guard lock(mu);
      n = take_all(mine);
    }
    for (std::size_t i = 0; i < n; ++i) unmap(mine[i]);
  }

  // The caller holds `mu` in these.
  bool take(std::size_t capacity, Buffer& out) {
    for (std::size_t i = count; i-- > 0;) {
      if (slots[i].capacity == capacity) {
        out = slots[i];
        for (std::size_t k = i + 1; k < count; ++k) slots[k - 1] = slots[k];
        --count;
        bytes -= capacity;
        g_thread_cached.fetch_sub(capacity, std::memory_order_relaxed);
        return true;
      }
    }
    return false;
  }

  // False when the buffer does not fit at all; older buffers move to the
  // pool to make room.
  bool give(const Buffer& b) {
    if (b.capacity > kMaxBytes) return false;
    while (count > 0 && (count == kMaxBuffers || bytes + b.capacity > kMaxBytes)) drop_oldest();
    if (g_thread_cached.fetch_add(b.capacity, std::memory_order_relaxed) + b.capacity >
        kMaxThreadCachedBytes) {
      g_thread_cached.fetch_sub(b.capacity, std::memory_order_relaxed);
      return false;
    }
    slots[count++] = b;
    bytes += b.capacity;
    return true;
  }

  void drop_oldest() {
    const Buffer oldest = slots[0];
    for (std::size_t k = 1; k < count; ++k) slots[k - 1] = slots[k];
    --count;
    bytes -= oldest.capacity;
    g_thread_cached.fetch_sub(oldest.capacity, std::memory_order_relaxed);
    pool().give(oldest);
  }

  std::size_t take_all(Buffer* out) {
    const std::size_t n = count;
    for (std::size_t i = 0; i < n; ++i) out[i] = slots[i];
    g_thread_cached.fetch_sub(bytes, std::memory_order_relaxed);
    count = 0;
    bytes = 0;
    return n;
  }

  ~ThreadCache();
};

// Set once the thread's cache is destroyed: a surface finalised later on
// the same thread (by another thread-local's destructor) goes to the pool.
thread_local bool t_cache_gone = false;
thread_local ThreadCache t_cache;

ThreadCache::~ThreadCache() {
  t_cache_gone = true;
  leave();
  std::lock_guard lock(mu);
  while (count > 0) drop_oldest();
}

}  // namespace

void* acquire(std::size_t bytes, bool& recycled) {
  recycled = false;
  if (bytes < kLargeBytes) return std::calloc(bytes, 1);
  const std::size_t capacity = capacity_for(bytes);
  Buffer b;
  bool mine = false;
  if (!t_cache_gone) {
    std::lock_guard lock(t_cache.mu);
    mine = t_cache.take(capacity, b);
  }
  if (mine || pool().take(capacity, b)) {
    recycled = true;
    return b.data;
  }
  return map_fresh(capacity);
}

void release(void* data, std::size_t bytes) {
  if (!data) return;
  if (bytes < kLargeBytes) {
    std::free(data);
    return;
  }
  const Buffer b{data, capacity_for(bytes)};
  if (!t_cache_gone) {
    std::lock_guard lock(t_cache.mu);
    if (t_cache.give(b)) return;
  }
  pool().give(b);
}

void* map_huge(std::size_t bytes) {
  return map_fresh(capacity_for(bytes));
}

void unmap_huge(void* data, std::size_t bytes) {
  if (data) munmap(data, capacity_for(bytes));
}

std::size_t cached_bytes() {
  return pool().bytes() + g_thread_cached.load(std::memory_order_relaxed);
}

}  // namespace renderer_raster::pixel_buffers
