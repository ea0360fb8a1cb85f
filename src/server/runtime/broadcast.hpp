#pragma once
// `Broadcast<T>`: many senders, many receivers, every receiver sees every
// value sent after it subscribed. The channel holds the `capacity` most
// recent values for its receivers; a receiver that falls further behind
// loses the oldest ones and learns it on its next receive (`lagged`, with the
// number lost), and the receive after that gives the oldest value still
// held. Sending never waits; a value sent while nobody is subscribed reaches
// nobody. When the last sender is gone, receivers read what is left and then
// get `closed`.
//
//   server::BroadcastSender<std::string> tx(16);  // no receiver yet
//   auto rx = tx.subscribe();
//   tx.send("scenes/a.qmpy");                      // 1: receivers reached
//   auto got = co_await rx.recv();                 // got.value == "scenes/a.qmpy"
//
// Senders and receivers may be used from any thread; one receiver by one
// coroutine at a time, except that another coroutine may wait in `ready`
// while the receiver's owner takes values with `try_recv`. `recv` and
// `ready` are cancellation-safe: a cancelled receive takes nothing.

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "server/runtime/wait_queue.hpp"

namespace server {

enum class RecvStatus : std::uint8_t {
  Value,   // `value` holds the next value
  Lagged,  // `skipped` values were lost; receive again for the oldest one held
  Closed,  // every sender is gone and nothing is left
  Empty,   // (try_recv only) nothing to read yet
};

template <class T>
struct BroadcastRecv {
  RecvStatus status = RecvStatus::Empty;
  std::optional<T> value;
  std::uint64_t skipped = 0;

  [[nodiscard]] bool has_value() const { return status == RecvStatus::Value; }
  [[nodiscard]] bool lagged() const { return status == RecvStatus::Lagged; }
  [[nodiscard]] bool closed() const { return status == RecvStatus::Closed; }
};

namespace detail {

template <class T>
struct BroadcastState {
  struct Slot {
    std::uint64_t pos = 0;
    std::size_t remaining = 0;  // receivers that have not read it yet
    std::optional<T> value;     // released when the last of them has
  };

  explicit BroadcastState(std::size_t cap) : capacity(cap == 0 ? 1 : cap), ring(capacity) {}

  std::mutex mutex;
  const std::size_t capacity;
  std::vector<Slot> ring;
  std::uint64_t tail = 0;  // values sent so far
  std::size_t senders = 1;
  std::size_t receivers = 0;
  WaitQueue waiters;

  [[nodiscard]] std::uint64_t oldest() const { return tail > capacity ? tail - capacity : 0; }
};

}  // namespace detail

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver() = default;
  BroadcastReceiver(BroadcastReceiver&& o) noexcept : state_(std::move(o.state_)), next_(o.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& o) noexcept {
    if (this != &o) {
      leave();
      state_ = std::move(o.state_);
      next_ = o.next_;
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { leave(); }

  // The next value, a lag notice or the end; waits while there is nothing.
  boost::asio::awaitable<BroadcastRecv<T>> recv() {
    assert(state_);
    for (;;) {
      std::unique_lock lock(state_->mutex);
      BroadcastRecv<T> got = take_locked();
      if (got.status != RecvStatus::Empty) co_return got;
      co_await state_->waiters.wait(lock);
    }
  }

  // Waits until a receive would not answer `Empty`, and takes nothing:
  // true when there is something to take (a value or a lag notice), false
  // once every sender is gone and nothing is left. For a task that watches
  // the receiver for a consumer who takes values only when it can use them,
  // so that the values wait in the channel, where the newest replace the
  // oldest, instead of in the consumer's hand.
  boost::asio::awaitable<bool> ready() const {
    assert(state_);
    for (;;) {
      std::unique_lock lock(state_->mutex);
      if (next_ < state_->tail) co_return true;
      if (state_->senders == 0) co_return false;
      co_await state_->waiters.wait(lock);
    }
  }

  // As `recv`, but answers `Empty` at once instead of waiting.
  BroadcastRecv<T> try_recv() {
    assert(state_);
    std::lock_guard lock(state_->mutex);
    return take_locked();
  }

  // A new receiver of the same channel that starts with the next value sent.
  [[nodiscard]] BroadcastReceiver resubscribe() const {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    return BroadcastReceiver(state_, state_->tail);
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  template <class>
  friend class BroadcastSender;
  BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> s, std::uint64_t next)
      : state_(std::move(s)), next_(next) {}

  BroadcastRecv<T> take_locked() {
    auto& s = *state_;
    BroadcastRecv<T> out;
    if (next_ < s.tail) {
      const std::uint64_t oldest = s.oldest();
      if (next_ < oldest) {
        out.status = RecvStatus::Lagged;
        out.skipped = oldest - next_;
        next_ = oldest;
        return out;
      }
      auto& slot = s.ring[next_ % s.capacity];
      out.status = RecvStatus::Value;
      if (--slot.remaining == 0) {
        out.value = std::move(slot.value);
        slot.value.reset();
      } else {
        out.value = *slot.value;
      }
      ++next_;
      return out;
    }
    out.status = s.senders == 0 ? RecvStatus::Closed : RecvStatus::Empty;
    return out;
  }

  // Gives up this receiver's claim on the values it has not read.
  void leave() {
    if (!state_) return;
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    --s.receivers;
    for (std::uint64_t pos = std::max(next_, s.oldest()); pos < s.tail; ++pos) {
      auto& slot = s.ring[pos % s.capacity];
      if (slot.pos == pos && slot.remaining > 0 && --slot.remaining == 0) slot.value.reset();
    }
    state_.reset();
  }

  std::shared_ptr<detail::BroadcastState<T>> state_;
  std::uint64_t next_ = 0;
};

template <class T>
class BroadcastSender {
 public:
  // A new channel holding up to `capacity` values (at least 1), with this
  // sender and no receiver.
  explicit BroadcastSender(std::size_t capacity)
      : state_(std::make_shared<detail::BroadcastState<T>>(capacity)) {}
  BroadcastSender(const BroadcastSender& o) : state_(o.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  BroadcastSender& operator=(const BroadcastSender& o) {
    if (this != &o) {
      BroadcastSender copy(o);
      std::swap(state_, copy.state_);
    }
    return *this;
  }
  BroadcastSender(BroadcastSender&& o) noexcept = default;
  BroadcastSender& operator=(BroadcastSender&& o) noexcept {
    if (this != &o) {
      release();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~BroadcastSender() { release(); }

  // Hands `value` to every current receiver and returns how many there are;
  // with none the value is dropped and the result is 0. Never waits.
  std::size_t send(T value) const {
    auto& s = *state_;
    std::size_t reached = 0;
    {
      std::lock_guard lock(s.mutex);
      reached = s.receivers;
      if (reached == 0) return 0;
      auto& slot = s.ring[s.tail % s.capacity];
      slot.pos = s.tail;
      slot.remaining = reached;
      slot.value = std::move(value);
      ++s.tail;
    }
    s.waiters.notify_all();
    return reached;
  }

  // A receiver that sees the values sent from now on.
  [[nodiscard]] BroadcastReceiver<T> subscribe() const {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    return BroadcastReceiver<T>(state_, state_->tail);
  }

  [[nodiscard]] std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

 private:
  void release() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->waiters.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::BroadcastState<T>> state_;
};

}  // namespace server
