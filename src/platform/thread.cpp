#include "platform/thread.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/os_error.hpp"
#include "platform/allocator.hpp"
#include "platform/stack_guard.hpp"

namespace platform {

namespace {

struct Start {
  std::string name;
  std::unique_ptr<ThreadBody> body;
  bool draws_frames = false;
};

void* thread_main(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  ThreadStackGuard guard;
  if (!start->name.empty()) {
    // The system keeps 15 bytes and the terminating NUL.
    const std::string shown = start->name.substr(0, 15);
    ::pthread_setname_np(::pthread_self(), shown.c_str());
  }
  std::unique_ptr<ThreadBody> body = std::move(start->body);
  const bool draws_frames = start->draws_frames;
  start.reset();
  if (draws_frames) prepare_frame_heap();
  // Like std::thread: an exception that escapes the thread's function ends
  // the process (this function is noexcept towards the C library).
  [&]() noexcept { body->run(); }();
  return nullptr;
}

}  // namespace

common::Result<Thread> start_thread_erased(std::string_view name, const ThreadOptions& options,
                                           std::unique_ptr<ThreadBody> body) {
  pthread_attr_t attr;
  if (int rc = ::pthread_attr_init(&attr); rc != 0) return common::os_error(rc);
  const long page_raw = ::sysconf(_SC_PAGESIZE);
  const std::size_t page = page_raw > 0 ? static_cast<std::size_t>(page_raw) : 4096;
  std::size_t stack = std::max<std::size_t>(options.stack_size, PTHREAD_STACK_MIN);
  stack = (stack + page - 1) / page * page;
  if (int rc = ::pthread_attr_setstacksize(&attr, stack); rc != 0) {
    ::pthread_attr_destroy(&attr);
    return common::os_error(rc);
  }
  auto start = std::make_unique<Start>(Start{std::string(name), std::move(body), options.frame_heap});
  Thread thread;
  const int rc = ::pthread_create(&thread.handle_, &attr, thread_main, start.get());
  ::pthread_attr_destroy(&attr);
  if (rc != 0) return common::os_error(rc);
  start.release();  // the thread owns it now
  thread.started_ = true;
  return thread;
}

Thread::Thread(Thread&& other) noexcept
    : handle_(other.handle_), started_(std::exchange(other.started_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    join();
    handle_ = other.handle_;
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}

Thread::~Thread() {
  join();
}

void Thread::join() {
  if (!started_) return;
  started_ = false;
  ::pthread_join(handle_, nullptr);
}

void Thread::detach() {
  if (!started_) return;
  started_ = false;
  ::pthread_detach(handle_);
}

bool Thread::is_current() const {
  return started_ && ::pthread_equal(handle_, ::pthread_self()) != 0;
}

std::string current_thread_name() {
  char name[17] = {};
  if (::prctl(PR_GET_NAME, name) != 0) return {};
  return name;
}

std::size_t reserve_main_thread_stack(std::size_t bytes) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return bytes;
  if (limit.rlim_cur < bytes) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? bytes : std::min<rlim_t>(bytes, limit.rlim_max);
    // The kernel reads the limit whenever the main stack grows, so raising
    // it now is enough; the gap kept below the stack at exec time is far
    // larger than what is asked for here.
    if (raised.rlim_cur > limit.rlim_cur && ::setrlimit(RLIMIT_STACK, &raised) == 0) limit = raised;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace platform
