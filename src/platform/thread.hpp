#pragma once
// Every thread the program creates starts here, so that none can miss what
// each needs: the stack-overflow guard (stack_guard.hpp), a name that `ps`,
// `top`, debuggers and the overflow message show, and a stack of the size
// the caller asks for.
//
//   QM_TRY(platform::Thread t, platform::start_thread("file-watcher", [w] { w->run(); }));
//   ...
//   t.join();
//
//   // A thread that evaluates and draws frames (build_scene, rendering)
//   // needs the room that deep scenes take, and a heap prepared for frames:
//   auto t = platform::start_thread("render-ahead",
//                                   {.stack_size = platform::kEvalStackSize, .frame_heap = true}, fn);
//
// The thread runs `fn(args...)` (arguments moved in, as std::thread does).
// An exception that escapes `fn` ends the process (std::terminate), as with
// std::thread: catch what the thread's work may throw inside `fn`.
//
// Names: at most 15 bytes reach the system (longer ones are cut there).
// The main thread is never renamed: on Linux its name is the process's name.
// Threads that third-party pools create (oneTBB) get the same through
// `prepare_parallel_pool` (parallel_pool.hpp).

#include <pthread.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/result.hpp"

namespace platform {

// Stack of a thread that does general work (I/O, waiting, encoding): the
// system's usual default.
inline constexpr std::size_t kDefaultStackSize = std::size_t{8} << 20;

// Stack of a thread that evaluates or draws frames. Evaluation recurses once
// per level of node nesting (engine::EvalContext::kMaxNesting bounds it); the
// limit was chosen so that a scene at the limit takes well under this. Only
// the pages a thread touches are ever committed, so the size costs address
// space, not memory. Builds with sanitizers use several times the stack per
// call and get more. A thread that draws frames asks for its heap as well
// (ThreadOptions::frame_heap).
#if defined(__SANITIZE_ADDRESS__) || defined(QM_SANITIZE)
inline constexpr std::size_t kEvalStackSize = std::size_t{512} << 20;
#else
inline constexpr std::size_t kEvalStackSize = std::size_t{64} << 20;
#endif

// The type-erased work of a thread; `start_thread` builds it.
struct ThreadBody {
  virtual ~ThreadBody() = default;
  virtual void run() = 0;
};

struct ThreadOptions {
  std::size_t stack_size = kDefaultStackSize;
  // A thread that draws frames: its heap is prepared for them before its
  // work starts (prepare_frame_heap, allocator.hpp).
  bool frame_heap = false;
};

// A started thread. Move-only; it must be joined (or the owner must know it
// ended) before it goes: dropping a thread that is still joinable joins it.
class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  [[nodiscard]] bool joinable() const { return started_; }
  // Waits until the thread's function has returned.
  void join();
  // Lets the thread run on by itself: nobody joins it, the system frees it
  // when it ends (for a thread that lives as long as the process, or one
  // that must let go of itself).
  void detach();
  // True when called on this very thread.
  [[nodiscard]] bool is_current() const;

 private:
  friend common::Result<Thread> start_thread_erased(std::string_view, const ThreadOptions&,
                                                    std::unique_ptr<ThreadBody>);
  pthread_t handle_{};
  bool started_ = false;
};

// Starts the thread; fails with the system's error text (nothing runs then).
common::Result<Thread> start_thread_erased(std::string_view name, const ThreadOptions& options,
                                           std::unique_ptr<ThreadBody> body);

template <class F, class... Args>
requires std::is_invocable_v<std::decay_t<F>, std::decay_t<Args>...> common::Result<Thread> start_thread(
    std::string_view name, const ThreadOptions& options, F&& fn, Args&&... args) {
  struct Body final : ThreadBody {
    Body(F&& f, Args&&... a) : fn(std::forward<F>(f)), args(std::forward<Args>(a)...) {}
    void run() override { std::apply(std::move(fn), std::move(args)); }
    std::decay_t<F> fn;
    std::tuple<std::decay_t<Args>...> args;
  };
  return start_thread_erased(name, options,
                             std::make_unique<Body>(std::forward<F>(fn), std::forward<Args>(args)...));
}

// The same with the default stack.
template <class F, class... Args>
requires std::is_invocable_v<std::decay_t<F>, std::decay_t<Args>...> common::Result<Thread> start_thread(
    std::string_view name, F&& fn, Args&&... args) {
  return start_thread(name, ThreadOptions{}, std::forward<F>(fn), std::forward<Args>(args)...);
}

// The calling thread's name as the system holds it ("" when unknown).
std::string current_thread_name();

// Lets the main thread's stack grow to `bytes` (the soft stack limit is
// raised when it is lower and the hard limit allows). Call first thing in
// `main`, before the main thread's ThreadStackGuard is made, so that the
// guard sees the new end. Returns the stack the main thread may now use.
std::size_t reserve_main_thread_stack(std::size_t bytes);

}  // namespace platform
