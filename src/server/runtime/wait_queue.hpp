#pragma once
// Coroutines waiting for a change of state that a channel keeps under its own
// mutex. Any thread may wake them; a wait can be cancelled through Asio's
// per-operation cancellation (the `||` of awaitable operators, a cancellation
// signal bound to a `co_spawn`) and then ends with `operation_aborted`
// without touching the state it waited for, so a value is never lost to a
// cancelled receive.
//
//   for (;;) {
//     std::unique_lock lock(state.mutex);
//     if (state.ready()) return state.take();
//     co_await state.waiters.wait(lock);  // unlocks once registered
//   }

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

namespace server::detail {

class WaitQueue {
 public:
  WaitQueue() = default;
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;

  // Suspends the calling coroutine until the next `notify_all`. `lock` holds
  // the mutex of the state that the caller has just found not ready; it is
  // released only after the waiter is registered, so a notification made
  // under that mutex after the check is never missed. Cancelled: throws
  // boost::system::system_error with `operation_aborted`.
  boost::asio::awaitable<void> wait(std::unique_lock<std::mutex>& lock) {
    auto initiate = [core = core_, &lock](auto handler) {
      auto executor = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                          boost::asio::execution::outstanding_work.tracked);
      // Type erasure takes the handler's cancellation slot over, so the
      // slot to listen on is the erased handler's.
      Handler erased(std::move(handler));
      auto slot = erased.get_cancellation_slot();
      {
        std::lock_guard guard(core->mutex);
        const std::uint64_t id = core->next_id++;
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr<Core>(core), id](boost::asio::cancellation_type) {
            if (auto c = weak.lock()) c->cancel(id);
          });
        }
        core->waiters.emplace_back(id, std::move(executor), std::move(erased));
      }
      lock.unlock();
    };
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                       void(boost::system::error_code)>(initiate, boost::asio::use_awaitable);
  }

  // Wakes every waiter registered so far; each resumes on its own executor.
  void notify_all() {
    std::list<Waiter> woken;
    {
      std::lock_guard guard(core_->mutex);
      woken.swap(core_->waiters);
    }
    for (Waiter& w : woken) complete(w, {});
  }

 private:
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

  struct Waiter {
    Waiter(std::uint64_t i, boost::asio::any_io_executor e, Handler&& h)
        : id(i), executor(std::move(e)), handler(std::move(h)) {}
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    std::uint64_t id = 0;
    boost::asio::any_io_executor executor;  // tracks work, so the context waits for us
    Handler handler;
  };

  static void complete(Waiter& w, boost::system::error_code ec) {
    boost::asio::post(w.executor, [handler = std::move(w.handler), ec]() mutable { std::move(handler)(ec); });
  }

  // A list, because waiters must never be copied or moved: the erased
  // handler type takes any lvalue of its own type as a handler to wrap.
  struct Core {
    std::mutex mutex;
    std::uint64_t next_id = 0;
    std::list<Waiter> waiters;

    void cancel(std::uint64_t id) {
      std::list<Waiter> found;
      {
        std::lock_guard guard(mutex);
        auto it = waiters.begin();
        while (it != waiters.end() && it->id != id) ++it;
        if (it == waiters.end()) return;  // already woken
        found.splice(found.begin(), waiters, it);
      }
      complete(found.front(), boost::asio::error::operation_aborted);
    }
  };

  std::shared_ptr<Core> core_ = std::make_shared<Core>();
};

}  // namespace server::detail
