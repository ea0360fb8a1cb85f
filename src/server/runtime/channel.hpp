#pragma once
// A first-in first-out channel from many senders to one receiver, bounded
// (`channel<T>(capacity)`: a sender waits for room) or unbounded
// (`unbounded_channel<T>()`: sending never waits). A bounded channel may
// also be bounded by what its values hold (`channel<T>(capacity, max_bytes,
// bytes_of)`): a channel of long lines is full long before it holds its
// count of them.
//
//   auto [tx, rx] = server::channel<ServerMsg>(64);
//   bool sent = co_await tx.send(msg);          // false once the receiver is gone
//   std::optional<ServerMsg> m = co_await rx.recv();  // none once every sender is gone
//                                                     // and the queue is drained
//
// A channel bounded in bytes can also count a value after it has been
// received, for as long as the receiver still holds on to it
// (`recv_held`): what it does next with the value (a write to a socket,
// say) then stays within the channel's bounds.
//
//   std::optional<Held<Line>> line = co_await rx.recv_held();
//   co_await socket.write(line->value);   // still counted
//   // the hold goes with `line`: room for the senders
//
// A receiver that goes away drops what is queued and makes every later send
// fail; values queued before the last sender went away are still received.
// Senders are copyable and may be used from any thread: `send` from
// coroutines, `send_now` (never waits) from anywhere, `send_blocking` from
// threads outside the runtime that may wait (a watcher thread, say). `recv`
// and `send` are cancellation-safe: a cancelled receive takes nothing, a
// cancelled send queues nothing.

#include <boost/asio/awaitable.hpp>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "server/runtime/wait_queue.hpp"

namespace server {

namespace detail {

template <class T>
struct ChannelState {
  using BytesOf = std::function<std::size_t(const T&)>;

  explicit ChannelState(std::size_t cap, std::size_t max_held = std::numeric_limits<std::size_t>::max(),
                        BytesOf of = {})
      : capacity(cap == 0 ? 1 : cap), max_bytes(max_held), bytes_of(std::move(of)) {}

  std::mutex mutex;
  const std::size_t capacity;
  const std::size_t max_bytes;
  const BytesOf bytes_of;  // empty: values are not weighed
  std::deque<T> queue;
  std::deque<std::size_t> queue_bytes;  // beside `queue` when values are weighed
  std::size_t bytes = 0;                // the sum of `queue_bytes` and of what is held
  std::size_t held = 0;                 // values received and still held
  std::size_t senders = 1;
  bool receiving = true;
  WaitQueue readers;
  WaitQueue writers;
  std::condition_variable room;  // for send_blocking

  // Room while the values queued and held are fewer than `capacity` and
  // hold less than `max_bytes`: the value that passes the byte bound is
  // taken whole, so a value larger than the bound still goes through an
  // empty channel.
  [[nodiscard]] bool has_room() const { return queue.size() + held < capacity && bytes < max_bytes; }

  void push(T value) {
    if (bytes_of) {
      const std::size_t n = bytes_of(value);
      queue_bytes.push_back(n);
      bytes += n;
    }
    queue.push_back(std::move(value));
  }

  // The oldest value; `held_bytes` set: it is still counted, as held, and
  // its bytes are those.
  T pop(std::size_t* held_bytes = nullptr) {
    T out(std::move(queue.front()));
    queue.pop_front();
    std::size_t n = 0;
    if (bytes_of) {
      n = queue_bytes.front();
      queue_bytes.pop_front();
    }
    if (held_bytes) {
      *held_bytes = n;
      ++held;
    } else {
      bytes -= n;
    }
    return out;
  }

  // A held value of `n` bytes is let go.
  void release(std::size_t n) {
    bytes -= n;
    --held;
  }

  void clear(std::deque<T>& dropped) {
    dropped.swap(queue);
    for (const std::size_t n : queue_bytes) bytes -= n;
    queue_bytes.clear();
  }
};

}  // namespace detail

// A received value's place in its channel's bounds, given back when the
// hold goes (it may go on any thread).
template <class T>
class ChannelHold {
 public:
  ChannelHold() = default;
  ChannelHold(std::shared_ptr<detail::ChannelState<T>> state, std::size_t bytes)
      : state_(std::move(state)), bytes_(bytes) {}
  ChannelHold(ChannelHold&& o) noexcept : state_(std::move(o.state_)), bytes_(o.bytes_) {}
  ChannelHold& operator=(ChannelHold&& o) noexcept {
    if (this != &o) {
      release();
      state_ = std::move(o.state_);
      bytes_ = o.bytes_;
    }
    return *this;
  }
  ChannelHold(const ChannelHold&) = delete;
  ChannelHold& operator=(const ChannelHold&) = delete;
  ~ChannelHold() { release(); }

  // Gives the place back now.
  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->release(bytes_);
    }
    state_->writers.notify_all();
    state_->room.notify_all();
    state_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
  std::size_t bytes_ = 0;
};

// A value received with its hold (`ChannelReceiver::recv_held`).
template <class T>
struct Held {
  T value;
  ChannelHold<T> hold;
};

enum class TrySend : std::uint8_t { Sent, Full, Closed };

template <class T>
class ChannelSender;
template <class T>
class ChannelReceiver;
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(std::shared_ptr<detail::ChannelState<T>> state);

template <class T>
class ChannelSender {
 public:
  ChannelSender() = default;
  ChannelSender(const ChannelSender& o) : state_(o.state_) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  ChannelSender& operator=(const ChannelSender& o) {
    if (this != &o) {
      ChannelSender copy(o);
      std::swap(state_, copy.state_);
    }
    return *this;
  }
  ChannelSender(ChannelSender&&) noexcept = default;
  ChannelSender& operator=(ChannelSender&& o) noexcept {
    if (this != &o) {
      release();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~ChannelSender() { release(); }

  // Queues `value`, waiting while the channel is full. False (and the value
  // dropped) when the receiver is gone.
  boost::asio::awaitable<bool> send(T value) {
    assert(state_);
    for (;;) {
      std::unique_lock lock(state_->mutex);
      if (!state_->receiving) co_return false;
      if (state_->has_room()) {
        push_locked(lock, std::move(value));
        co_return true;
      }
      co_await state_->writers.wait(lock);
    }
  }

  // Waits until the channel has room for a value; false when the receiver
  // is gone. (Another sender may take the room first.)
  boost::asio::awaitable<bool> room() {
    assert(state_);
    for (;;) {
      std::unique_lock lock(state_->mutex);
      if (!state_->receiving) co_return false;
      if (state_->has_room()) co_return true;
      co_await state_->writers.wait(lock);
    }
  }

  // True when the channel has room for a value now.
  [[nodiscard]] bool has_room() const {
    std::lock_guard lock(state_->mutex);
    return state_->receiving && state_->has_room();
  }

  // Queues `value` unless the channel is full or the receiver is gone; the
  // value is left in place when it is not sent.
  TrySend try_send(T& value) {
    assert(state_);
    std::unique_lock lock(state_->mutex);
    if (!state_->receiving) return TrySend::Closed;
    if (!state_->has_room()) return TrySend::Full;
    push_locked(lock, std::move(value));
    return TrySend::Sent;
  }

  // `try_send` that drops the value when it is not sent; true when sent.
  bool send_now(T value) { return try_send(value) == TrySend::Sent; }

  // Queues `value`, blocking the calling thread while the channel is full.
  // Never call it on a thread of the runtime.
  bool send_blocking(T value) {
    assert(state_);
    std::unique_lock lock(state_->mutex);
    state_->room.wait(lock, [&] { return !state_->receiving || state_->has_room(); });
    if (!state_->receiving) return false;
    push_locked(lock, std::move(value));
    return true;
  }

  // True once the receiver is gone.
  [[nodiscard]] bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return !state_->receiving;
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel<T>(
      std::shared_ptr<detail::ChannelState<T>>);

  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

  void push_locked(std::unique_lock<std::mutex>& lock, T value) {
    state_->push(std::move(value));
    lock.unlock();
    state_->readers.notify_all();
  }

  void release() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->readers.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver() = default;
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& o) noexcept {
    if (this != &o) {
      close();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() { close(); }

  // The next value; none when every sender is gone and nothing is queued.
  boost::asio::awaitable<std::optional<T>> recv() {
    assert(state_);
    for (;;) {
      std::unique_lock lock(state_->mutex);
      if (!state_->queue.empty()) co_return pop_locked(lock);
      if (state_->senders == 0) co_return std::nullopt;
      co_await state_->readers.wait(lock);
    }
  }

  // `recv` whose value the channel goes on counting until its hold goes.
  boost::asio::awaitable<std::optional<Held<T>>> recv_held() {
    assert(state_);
    for (;;) {
      std::unique_lock lock(state_->mutex);
      if (!state_->queue.empty()) {
        std::size_t bytes = 0;
        T value = state_->pop(&bytes);
        co_return Held<T>{std::move(value), ChannelHold<T>(state_, bytes)};
      }
      if (state_->senders == 0) co_return std::nullopt;
      co_await state_->readers.wait(lock);
    }
  }

  // The next value if one is queued.
  std::optional<T> try_recv() {
    assert(state_);
    std::unique_lock lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    return pop_locked(lock);
  }

  // True when every sender is gone (values may still be queued).
  [[nodiscard]] bool senders_gone() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0;
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel<T>(
      std::shared_ptr<detail::ChannelState<T>>);

  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

  std::optional<T> pop_locked(std::unique_lock<std::mutex>& lock) {
    std::optional<T> out(state_->pop());
    lock.unlock();
    state_->writers.notify_all();
    state_->room.notify_all();
    return out;
  }

  // Refuses further sends, wakes waiting senders and drops what is queued.
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiving = false;
      state_->clear(dropped);
    }
    state_->writers.notify_all();
    state_->room.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(std::shared_ptr<detail::ChannelState<T>> state) {
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

// A channel that holds up to `capacity` values (at least 1).
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> channel(std::size_t capacity) {
  return make_channel<T>(std::make_shared<detail::ChannelState<T>>(capacity));
}

// A channel that holds up to `capacity` values (at least 1) and, of what
// they hold (`bytes_of(value)`, taken when a value is queued), at most
// `max_bytes` plus the one value that passed it: a sender waits while the
// values queued hold `max_bytes` or more.
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> channel(std::size_t capacity, std::size_t max_bytes,
                                                        std::function<std::size_t(const T&)> bytes_of) {
  return make_channel<T>(std::make_shared<detail::ChannelState<T>>(capacity, max_bytes, std::move(bytes_of)));
}

// A channel without a limit: sending never waits.
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> unbounded_channel() {
  return make_channel<T>(std::make_shared<detail::ChannelState<T>>(std::numeric_limits<std::size_t>::max()));
}

}  // namespace server
