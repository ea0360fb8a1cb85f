#include "platform/child_start.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "common/os_error.hpp"
#include "platform/thread.hpp"

namespace platform {

namespace {

// The child runs on this stack until the program starts; it needs little
// (a path buffer and a few calls), sanitizer builds several times more.
constexpr std::size_t kChildStack = std::size_t{256} << 10;

struct CloneArgs {
  const ChildPlan* plan = nullptr;
  pid_t parent = 0;
  bool death_signal = false;
  int error = 0;  // written by the child when it cannot start the program
};

[[noreturn]] void give_up(CloneArgs& args, int error) {
  args.error = error;
  ::_exit(127);
}

// Runs the program as posix_spawnp does: a name without "/" is tried in each
// directory of the search path (an empty entry is the current directory),
// going on past directories where it is missing or not permitted. Returns
// only on failure, with errno set.
void exec_program(const ChildPlan& plan) {
  const char* file = plan.file;
  if (*file == '\0') {
    errno = ENOENT;
    return;
  }
  if (std::strchr(file, '/') != nullptr) {
    ::execve(file, plan.argv, plan.envp);
    return;
  }
  const std::size_t file_len = std::strlen(file);
  if (file_len > NAME_MAX) {
    errno = ENAMETOOLONG;
    return;
  }
  char candidate[PATH_MAX + NAME_MAX + 2];
  bool denied = false;
  for (const char* dir = plan.search_path;;) {
    const char* end = ::strchrnul(dir, ':');
    const auto dir_len = static_cast<std::size_t>(end - dir);
    if (dir_len <= PATH_MAX) {
      std::memcpy(candidate, dir, dir_len);
      std::size_t at = dir_len;
      if (dir_len > 0) candidate[at++] = '/';
      std::memcpy(candidate + at, file, file_len + 1);
      ::execve(candidate, plan.argv, plan.envp);
      switch (errno) {
        case EACCES:
          denied = true;
          break;
        case ENOENT:
        case ESTALE:
        case ENOTDIR:
        case ENODEV:
        case ETIMEDOUT:
          break;
        default:
          return;
      }
    }
    if (*end == '\0') break;
    dir = end + 1;
  }
  if (denied) errno = EACCES;
}

// The child, on its own stack in the parent's memory, every signal blocked
// (the thread that clones blocks them all).
int child_main(void* raw) {
  CloneArgs& args = *static_cast<CloneArgs*>(raw);
  const ChildPlan& plan = *args.plan;
  // A handler of the parent must not run here, on borrowed memory: back to
  // the default for every handled signal, and for SIGPIPE, which the
  // parent ignores. Other ignored signals stay ignored, as across exec.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    if (old.sa_handler == SIG_DFL || (old.sa_handler == SIG_IGN && sig != SIGPIPE)) continue;
    ::sigaction(sig, &defaults, nullptr);
  }
  if (args.death_signal) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) give_up(args, errno);
    // The parent may have died before the request took effect.
    if (::getppid() != args.parent) ::_exit(127);
  }
  if (plan.own_process_group && ::setpgid(0, 0) != 0) give_up(args, errno);
  for (int target = 0; target < 3; ++target) {
    if (plan.streams[target] >= 0 && ::dup2(plan.streams[target], target) < 0) give_up(args, errno);
  }
  if (plan.cwd != nullptr && ::chdir(plan.cwd) != 0) give_up(args, errno);
  // Our own descriptors are close-on-exec, but a library may open one that
  // is not; the child gets nothing beyond its three standard streams.
  ::closefrom(STDERR_FILENO + 1);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  exec_program(plan);
  give_up(args, errno);
}

// The clone itself, on the calling thread: it returns once the child runs
// the program or has given up (CLONE_VFORK), so `args.error` is final.
common::Result<pid_t> clone_child(CloneArgs& args, char* stack, std::size_t stack_size) {
  // Stacks grow down on every architecture we build for.
  auto top = reinterpret_cast<std::uintptr_t>(stack + stack_size) & ~std::uintptr_t{15};
  const pid_t pid =
      ::clone(child_main, reinterpret_cast<void*>(top), CLONE_VM | CLONE_VFORK | SIGCHLD, &args);
  if (pid < 0) return common::os_error(errno);
  if (args.error != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return common::os_error(args.error);
  }
  return pid;
}

// The one thread that clones every child, started on first use and never
// stopped. Callers hand it a request and wait for its answer.
class Spawner {
 public:
  static Spawner* get() {
    static Spawner* instance = [] {
      auto* s = new Spawner;
      if (!s->start()) {
        delete s;
        return static_cast<Spawner*>(nullptr);
      }
      return s;
    }();
    return instance;
  }

  common::Result<pid_t> clone_here(CloneArgs& args) {
    Request request{&args};
    std::unique_lock lock(mutex_);
    queue_.push_back(&request);
    wake_.notify_one();
    answered_.wait(lock, [&] { return request.done; });
    return std::move(request.result);
  }

 private:
  struct Request {
    CloneArgs* args;
    common::Result<pid_t> result = pid_t{-1};
    bool done = false;
  };

  bool start() {
    auto thread = start_thread("child-spawner", [this] { run(); });
    if (!thread) return false;
    thread->detach();
    return true;
  }

  void run() {
    // Signals are for the threads that expect them; the children start
    // with these blocked and unblock them themselves.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return !queue_.empty(); });
      Request* request = queue_.front();
      queue_.pop_front();
      lock.unlock();
      request->args->death_signal = true;
      common::Result<pid_t> result = clone_child(*request->args, stack_.get(), kChildStack);
      lock.lock();
      request->result = std::move(result);
      request->done = true;
      answered_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable answered_;
  std::deque<Request*> queue_;
  // One child is cloned at a time, so one stack serves them all.
  std::unique_ptr<char[]> stack_ = std::make_unique<char[]>(kChildStack);
};

}  // namespace

common::Result<pid_t> start_child(const ChildPlan& plan) {
  CloneArgs args;
  args.plan = &plan;
  args.parent = ::getpid();
  if (Spawner* spawner = Spawner::get()) return spawner->clone_here(args);
  // Without the long-lived thread there is no parent-death signal: one tied
  // to this thread would kill the child when the thread ends. Signals stay
  // blocked until the child has reset what it must.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  auto stack = std::make_unique<char[]>(kChildStack);
  common::Result<pid_t> result = clone_child(args, stack.get(), kChildStack);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return result;
}

}  // namespace platform
