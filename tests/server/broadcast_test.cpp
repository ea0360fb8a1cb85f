// Broadcast<T> and the bounded channel: delivery, lag, closing, waiting
// across threads and cancellation.

#include "server/runtime/broadcast.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/runtime/channel.hpp"

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using server::BroadcastReceiver;
using server::BroadcastSender;
using server::RecvStatus;

// Runs `body` to its end on a fresh single-threaded context.
template <class F>
void run_coroutine(F body) {
  asio::io_context io;
  bool done = false;
  asio::co_spawn(io, body(), [&](std::exception_ptr e) {
    done = true;
    if (e) std::rethrow_exception(e);
  });
  io.run();
  ASSERT_TRUE(done);
}

TEST(Broadcast, EveryReceiverSeesEveryValueSentAfterItSubscribed) {
  BroadcastSender<std::string> tx(4);
  EXPECT_EQ(tx.send("nobody"), 0u);  // no receiver yet: reaches nobody
  auto a = tx.subscribe();
  EXPECT_EQ(tx.send("one"), 1u);
  auto b = tx.subscribe();
  EXPECT_EQ(tx.send("two"), 2u);
  EXPECT_EQ(tx.receiver_count(), 2u);

  auto got = a.try_recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got.value, "one");
  EXPECT_EQ(*a.try_recv().value, "two");
  EXPECT_EQ(a.try_recv().status, RecvStatus::Empty);
  EXPECT_EQ(*b.try_recv().value, "two");  // b subscribed after "one"
  EXPECT_EQ(b.try_recv().status, RecvStatus::Empty);
}

TEST(Broadcast, LaggedReceiverLearnsHowManyItLostAndResumesAtTheOldestHeld) {
  BroadcastSender<int> tx(4);
  auto slow = tx.subscribe();
  auto fast = tx.subscribe();
  for (int i = 1; i <= 10; ++i) {
    tx.send(i);
    ASSERT_EQ(*fast.try_recv().value, i);
  }
  auto lag = slow.try_recv();
  EXPECT_EQ(lag.status, RecvStatus::Lagged);
  EXPECT_EQ(lag.skipped, 6u);  // 1..6 are gone, 7..10 are held
  for (int want = 7; want <= 10; ++want) {
    auto got = slow.try_recv();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got.value, want);
  }
  EXPECT_EQ(slow.try_recv().status, RecvStatus::Empty);

  // Exactly the capacity behind is no lag.
  for (int i = 11; i <= 14; ++i) tx.send(i);
  EXPECT_EQ(*slow.try_recv().value, 11);
}

TEST(Broadcast, ReceiversReadWhatIsLeftAfterTheLastSenderAndThenSeeClosed) {
  auto tx = std::make_unique<BroadcastSender<int>>(4);
  auto rx = tx->subscribe();
  {
    BroadcastSender<int> copy = *tx;
    copy.send(1);
  }
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Value);  // a copy going away closes nothing
  tx->send(2);
  tx.reset();
  EXPECT_EQ(*rx.try_recv().value, 2);
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Closed);
}

TEST(Broadcast, ValuesAreReleasedWhenEveryReceiverHasThemOrIsGone) {
  BroadcastSender<std::shared_ptr<int>> tx(4);
  auto a = tx.subscribe();
  auto b = std::make_unique<BroadcastReceiver<std::shared_ptr<int>>>(tx.subscribe());
  auto value = std::make_shared<int>(7);
  std::weak_ptr<int> watch = value;
  tx.send(std::move(value));
  EXPECT_FALSE(watch.expired());
  a.try_recv();
  EXPECT_FALSE(watch.expired());  // b still has it to read
  b.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(Broadcast, RecvWaitsForAValueSentFromAnotherThread) {
  BroadcastSender<std::string> tx(16);
  auto rx = tx.subscribe();
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tx.send("scenes/a.qmpy");
  });
  run_coroutine([&]() -> asio::awaitable<void> {
    auto got = co_await rx.recv();
    EXPECT_EQ(got.status, RecvStatus::Value);
    EXPECT_EQ(*got.value, "scenes/a.qmpy");
  });
  sender.join();
}

TEST(Broadcast, WaitingReceiverWakesWhenTheLastSenderGoes) {
  auto tx = std::make_unique<BroadcastSender<int>>(4);
  auto rx = tx->subscribe();
  std::thread dropper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tx.reset();
  });
  run_coroutine([&]() -> asio::awaitable<void> {
    auto got = co_await rx.recv();
    EXPECT_TRUE(got.closed());
  });
  dropper.join();
}

TEST(Broadcast, CancelledRecvTakesNothing) {
  BroadcastSender<int> tx(4);
  auto rx = tx.subscribe();
  run_coroutine([&]() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(10));
    auto first = co_await (rx.recv() || timer.async_wait(asio::use_awaitable));
    EXPECT_EQ(first.index(), 1u);  // the timer won; the receive was cancelled
    tx.send(5);
    auto got = co_await rx.recv();
    EXPECT_EQ(*got.value, 5);
  });
}

TEST(Broadcast, ManyThreadsSendingReachEveryReceiverInOneOrder) {
  BroadcastSender<int> tx(1024);
  auto a = tx.subscribe();
  auto b = tx.subscribe();
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([tx, t] {
      for (int i = 0; i < 100; ++i) tx.send(t * 1000 + i);
    });
  }
  for (auto& s : senders) s.join();
  std::vector<int> seen_a, seen_b;
  for (auto got = a.try_recv(); got.has_value(); got = a.try_recv()) seen_a.push_back(*got.value);
  for (auto got = b.try_recv(); got.has_value(); got = b.try_recv()) seen_b.push_back(*got.value);
  EXPECT_EQ(seen_a.size(), 400u);
  EXPECT_EQ(seen_a, seen_b);
}

// ---- The channel

TEST(Channel, DeliversInOrderAndEndsAfterTheLastSenderWithNothingLost) {
  auto ch = server::channel<int>(4);
  auto& tx = ch.first;
  auto& rx = ch.second;
  run_coroutine([&]() -> asio::awaitable<void> {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(co_await tx.send(i));
    tx = server::ChannelSender<int>();  // the last sender goes; queued values stay
    for (int i = 0; i < 3; ++i) EXPECT_EQ(co_await rx.recv(), std::optional<int>(i));
    EXPECT_EQ(co_await rx.recv(), std::nullopt);
  });
}

TEST(Channel, FullChannelMakesSendersWaitUntilTheReceiverTakes) {
  auto ch = server::channel<int>(2);
  auto& rx = ch.second;
  std::atomic<int> sent{0};
  std::thread producer([&sent, tx = std::move(ch.first)]() mutable {
    for (int i = 0; i < 10; ++i) {
      if (!tx.send_blocking(i)) return;
      ++sent;
    }
  });
  run_coroutine([&]() -> asio::awaitable<void> {
    for (int i = 0; i < 10; ++i) {
      // The producer can never be more than the capacity ahead.
      EXPECT_LE(sent.load(), i + 2);
      EXPECT_EQ(co_await rx.recv(), std::optional<int>(i));
    }
    EXPECT_EQ(co_await rx.recv(), std::nullopt);
  });
  producer.join();
  EXPECT_EQ(sent.load(), 10);
}

TEST(Channel, SendsFailOnceTheReceiverIsGoneAndWaitingSendersWake) {
  auto ch = server::channel<int>(1);
  auto& tx = ch.first;
  auto& rx = ch.second;
  int v = 1;
  EXPECT_EQ(tx.try_send(v), server::TrySend::Sent);
  EXPECT_EQ(tx.try_send(v), server::TrySend::Full);
  auto receiver = std::make_unique<server::ChannelReceiver<int>>(std::move(rx));
  std::thread dropper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    receiver.reset();
  });
  run_coroutine([&]() -> asio::awaitable<void> {
    EXPECT_FALSE(co_await tx.send(2));  // waited for room, then learnt the receiver left
  });
  dropper.join();
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send_now(3));
  EXPECT_FALSE(tx.send_blocking(4));
}

// A channel bounded in bytes as well is full once what it holds reaches
// the bound, or its count does; the value that passes the bound is taken
// whole, so one larger than the bound still goes through an empty channel.
TEST(Channel, AChannelBoundedInBytesIsFullOnceItsValuesHoldTheBound) {
  struct Case {
    const char* what;
    std::size_t capacity, max_bytes;
    std::vector<std::size_t> sizes;  // offered in this order; each is taken or Full
    std::size_t taken;               // how many are taken before the first Full
  } cases[] = {
      {"below the bound", 64, 10, {3, 3, 3}, 3},
      {"the value that reaches it is taken", 64, 10, {4, 4, 4, 1}, 3},
      {"one larger than the bound alone", 64, 10, {25, 1}, 1},
      {"exactly at the bound", 64, 10, {5, 5, 1}, 2},
      {"the count still bounds", 2, 100, {1, 1, 1}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto ch =
        server::channel<std::string>(c.capacity, c.max_bytes, [](const std::string& s) { return s.size(); });
    auto& tx = ch.first;
    auto& rx = ch.second;
    std::size_t taken = 0;
    for (std::size_t size : c.sizes) {
      std::string v(size, 'v');
      if (tx.try_send(v) != server::TrySend::Sent) break;
      ++taken;
    }
    EXPECT_EQ(taken, c.taken);
    std::vector<std::string> want;
    for (std::size_t i = 0; i < taken; ++i) want.emplace_back(c.sizes[i], 'v');
    // Taking one value makes room again.
    if (taken < c.sizes.size()) {
      ASSERT_TRUE(rx.try_recv().has_value());
      want.erase(want.begin());
      std::string v(c.sizes[taken], 'w');
      EXPECT_EQ(tx.try_send(v), server::TrySend::Sent);
      want.emplace_back(c.sizes[taken], 'w');
    }
    // The values come out whole, in order.
    std::vector<std::string> got;
    while (std::optional<std::string> v = rx.try_recv()) got.push_back(std::move(*v));
    EXPECT_EQ(got, want);
  }
}

// A sender of a channel bounded in bytes waits for room, and nothing it
// sends is lost or cut.
TEST(Channel, ASenderWaitsWhileTheChannelHoldsItsBytes) {
  auto ch = server::channel<std::string>(64, 100, [](const std::string& s) { return s.size(); });
  auto& rx = ch.second;
  std::atomic<std::size_t> sent{0};
  std::thread producer([&sent, tx = std::move(ch.first)]() mutable {
    for (int i = 0; i < 20; ++i) {
      if (!tx.send_blocking(std::string(50, static_cast<char>('a' + i)))) return;
      ++sent;
    }
  });
  run_coroutine([&]() -> asio::awaitable<void> {
    for (int i = 0; i < 20; ++i) {
      // At most 2 values of 50 bytes queued, and one more waiting to be.
      EXPECT_LE(sent.load(), static_cast<std::size_t>(i) + 2);
      EXPECT_EQ(co_await rx.recv(), std::optional<std::string>(std::string(50, static_cast<char>('a' + i))));
    }
    EXPECT_EQ(co_await rx.recv(), std::nullopt);
  });
  producer.join();
  EXPECT_EQ(sent.load(), 20u);
}

// A value received with its hold still counts, in bytes and in number,
// until the hold goes, wherever the value has gone meanwhile; a receiver
// that goes away drops what is queued but not what is held.
TEST(Channel, AHeldValueCountsUntilItsHoldGoes) {
  auto ch = server::channel<std::string>(3, 100, [](const std::string& s) { return s.size(); });
  auto& tx = ch.first;
  auto& rx = ch.second;
  std::string v(60, 'a');
  ASSERT_EQ(tx.try_send(v), server::TrySend::Sent);
  v.assign(60, 'b');
  ASSERT_EQ(tx.try_send(v), server::TrySend::Sent);  // passes the bound: full
  EXPECT_FALSE(tx.has_room());
  std::optional<server::Held<std::string>> a;
  std::optional<server::Held<std::string>> b;
  run_coroutine([&]() -> asio::awaitable<void> {
    a = co_await rx.recv_held();
    b = co_await rx.recv_held();
  });
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->value, std::string(60, 'a'));
  EXPECT_EQ(b->value, std::string(60, 'b'));
  // Nothing queued, and still full.
  v = "c";
  EXPECT_EQ(tx.try_send(v), server::TrySend::Full);
  a->hold.release();
  EXPECT_TRUE(tx.has_room());
  ASSERT_EQ(tx.try_send(v), server::TrySend::Sent);  // 61 bytes, 2 values
  v = "d";
  EXPECT_EQ(tx.try_send(v), server::TrySend::Sent);  // 62 bytes, 3 values: full by count
  v = "e";
  EXPECT_EQ(tx.try_send(v), server::TrySend::Full);
  b.reset();
  EXPECT_EQ(tx.try_send(v), server::TrySend::Sent);

  // A hold outlives its receiver.
  std::optional<server::Held<std::string>> c;
  run_coroutine([&]() -> asio::awaitable<void> { c = co_await rx.recv_held(); });
  ASSERT_TRUE(c);
  EXPECT_EQ(c->value, "c");
  { server::ChannelReceiver<std::string> gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  c.reset();
}

// `room` waits for the room a hold gives back, and says when the receiver
// has gone instead.
TEST(Channel, ASenderCanWaitForRoomWithoutSending) {
  auto ch = server::channel<std::string>(4, 10, [](const std::string& s) { return s.size(); });
  auto& tx = ch.first;
  auto& rx = ch.second;
  std::string v(10, 'x');
  ASSERT_EQ(tx.try_send(v), server::TrySend::Sent);
  run_coroutine([&]() -> asio::awaitable<void> {
    std::optional<server::Held<std::string>> held = co_await rx.recv_held();
    EXPECT_TRUE(held.has_value());
    auto let_go = [&held]() -> asio::awaitable<void> {
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
      co_await pause.async_wait(asio::use_awaitable);
      held.reset();
    };
    asio::co_spawn(co_await asio::this_coro::executor, let_go(), asio::detached);
    EXPECT_TRUE(co_await tx.room());
    EXPECT_FALSE(held.has_value());
    EXPECT_TRUE(tx.has_room());
  });
  ASSERT_EQ(tx.try_send(v), server::TrySend::Sent);
  { server::ChannelReceiver<std::string> gone = std::move(rx); }
  run_coroutine([&]() -> asio::awaitable<void> { EXPECT_FALSE(co_await tx.room()); });
  EXPECT_FALSE(tx.has_room());
}

TEST(Channel, UnboundedChannelNeverMakesASenderWait) {
  auto ch = server::unbounded_channel<int>();
  auto& tx = ch.first;
  auto& rx = ch.second;
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(tx.send_now(i));
  int count = 0;
  while (rx.try_recv()) ++count;
  EXPECT_EQ(count, 10000);
}

TEST(Channel, CancelledRecvTakesNothing) {
  auto ch = server::channel<int>(4);
  auto& tx = ch.first;
  auto& rx = ch.second;
  run_coroutine([&]() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(10));
    auto first = co_await (rx.recv() || timer.async_wait(asio::use_awaitable));
    EXPECT_EQ(first.index(), 1u);
    EXPECT_TRUE(tx.send_now(8));
    EXPECT_EQ(co_await rx.recv(), std::optional<int>(8));
  });
}

}  // namespace
