#include "platform/fork_holds.hpp"

#include <pthread.h>

#include <array>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <mutex>

namespace platform {

namespace {

constexpr std::size_t kMaxHolds = 8;

// The holds, with the lock that registers them, which every fork holds too:
// a hold registered while a fork runs would be let go without being taken.
struct Holds {
  std::mutex mutex;
  std::array<ForkHold, kMaxHolds> list{};
  std::size_t count = 0;
};

Holds* g_holds = nullptr;
std::atomic<std::uint64_t> g_generation{0};

void before_fork() {
  g_holds->mutex.lock();
  for (std::size_t i = g_holds->count; i-- > 0;) g_holds->list[i].before();
}

void after_fork_in_parent() {
  for (std::size_t i = 0; i < g_holds->count; ++i) g_holds->list[i].in_parent();
  g_holds->mutex.unlock();
}

void after_fork_in_child() {
  g_generation.fetch_add(1, std::memory_order_relaxed);
  for (std::size_t i = 0; i < g_holds->count; ++i) g_holds->list[i].in_child();
  g_holds->mutex.unlock();
}

Holds& holds() {
  static Holds* const made = [] {
    g_holds = new Holds();  // never destroyed: a fork may come during exit
    ::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
    return g_holds;
  }();
  return *made;
}

}  // namespace

void hold_across_fork(const ForkHold& hold) {
  Holds& h = holds();
  std::lock_guard lock(h.mutex);
  for (std::size_t i = 0; i < h.count; ++i) {
    if (h.list[i].before == hold.before) return;
  }
  assert(h.count < h.list.size() && hold.before && hold.in_parent && hold.in_child);
  if (h.count == h.list.size() || !hold.before || !hold.in_parent || !hold.in_child) return;
  h.list[h.count++] = hold;
}

std::uint64_t fork_generation() {
  (void)holds();  // counted from the first look on
  return g_generation.load(std::memory_order_relaxed);
}

}  // namespace platform
