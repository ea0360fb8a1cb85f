#pragma once
// `co_await spawn_blocking(fn)`: runs `fn` on the runtime's blocking pool
// and resumes the awaiting coroutine on its own executor with the result.
//
// The result is one `common::Result`: `fn`'s own when it returns one,
// else `common::Result<R>` (R the result type of `fn`, possibly void). An
// exception that escapes `fn` is the job's abnormal end and comes back as
// an error of kind `ended_abnormally` carrying the exception's message,
// never as a throw; where it is answered, job_failure.hpp words it apart
// from the job's own errors ("render task panicked: ..."). A job that is still
// queued when the runtime shuts down is dropped together with the coroutine
// waiting for it.
//
// Name the job first (rule 1 of the coroutine rules in runtime.hpp: GCC 12
// destroys a lambda temporary made inside a co_await expression twice):
//
//   auto job = [path] { return platform::read_file(path); };
//   QM_CO_TRY(std::string text, co_await server::spawn_blocking(std::move(job)));

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "common/result.hpp"
#include "server/runtime/runtime.hpp"

namespace server {

namespace detail {

// The message of an exception that ended a blocking job.
std::string describe_failure(std::exception_ptr failure);

template <class R>
struct BlockingOutcome {
  using type = common::Result<R>;
};
template <class T>
struct BlockingOutcome<common::Result<T>> {
  using type = common::Result<T>;
};

template <class Out, class F>
Out run_catching(F& fn) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      fn();
      return {};
    } else {
      return Out(fn());
    }
  } catch (...) {
    return common::Error(describe_failure(std::current_exception()), common::ErrorKind::ended_abnormally);
  }
}

}  // namespace detail

// What `co_await spawn_blocking(fn)` gives for a job `fn`.
template <class F>
using BlockingResult = typename detail::BlockingOutcome<std::remove_cvref_t<std::invoke_result_t<F&>>>::type;

// `spawn_blocking` on a pool of the caller's own (which must outlive the
// job) instead of the runtime's.
template <class F>
auto spawn_blocking_on(BlockingPool& pool, F fn) -> boost::asio::awaitable<BlockingResult<F>> {
  using Out = BlockingResult<F>;
  auto initiate = [&pool](auto handler, F job) {
    auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
    pool.submit(
        BlockingJob([job = std::move(job), handler = std::move(handler), work = std::move(work)]() mutable {
          Out out = detail::run_catching<Out>(job);
          auto ex = work.get_executor();
          boost::asio::post(ex, [handler = std::move(handler), out = std::move(out)]() mutable {
            std::move(handler)(std::move(out));
          });
        }));
  };
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Out)>(
      initiate, boost::asio::use_awaitable, std::move(fn));
}

template <class F>
auto spawn_blocking(F fn) -> boost::asio::awaitable<BlockingResult<F>> {
  return spawn_blocking_on(Runtime::current().blocking_pool(), std::move(fn));
}

}  // namespace server
