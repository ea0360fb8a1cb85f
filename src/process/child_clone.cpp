#include "process/child_clone.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace process {

namespace {

struct CloneArgs {
  const ChildPlan* plan = nullptr;
  pid_t parent = 0;
  int error = 0;         // written by the child when it cannot start the program
  bool at_exec = false;  // and whether the program itself could not be run
};

// The child's status when it gives up. The child returns it rather than
// calling _exit: clone's wrapper ends the child with it, and a call of a
// function that does not return is where a sanitizer would look at the
// borrowed stack and complain.
int give_up(CloneArgs& args, int error) {
  args.error = error;
  return 127;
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
  if (plan.death_signal != 0) {
    if (::prctl(PR_SET_PDEATHSIG, plan.death_signal) != 0) return give_up(args, errno);
    // The parent may have died before the request took effect.
    if (::getppid() != args.parent) return give_up(args, ESRCH);
  }
  for (int target = 0; target < 3; ++target) {
    if (plan.streams[target] >= 0 && ::dup2(plan.streams[target], target) < 0) return give_up(args, errno);
    if (plan.streams[target] == kCloseStream) ::close(target);
  }
  if (plan.control >= 0 && ::dup2(plan.control, 3) < 0) return give_up(args, errno);
  if (plan.cwd != nullptr && ::chdir(plan.cwd) != 0) return give_up(args, errno);
  // Our own descriptors are close-on-exec, but a library may open one that
  // is not; the child gets nothing beyond its standard streams (and the
  // control descriptor asked for).
  ::closefrom(plan.control >= 0 ? 4 : STDERR_FILENO + 1);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  exec_program(plan);
  args.at_exec = true;
  return give_up(args, errno);
}

}  // namespace

pid_t clone_child(const ChildPlan& plan, char* stack, std::size_t stack_size, int* error, bool* at_exec) {
  CloneArgs args;
  args.plan = &plan;
  args.parent = ::getpid();
  // Stacks grow down on every architecture we build for.
  auto top = reinterpret_cast<std::uintptr_t>(stack + stack_size) & ~std::uintptr_t{15};
  // It returns once the child runs the program or has given up
  // (CLONE_VFORK), so `args.error` is final.
  const pid_t pid =
      ::clone(child_main, reinterpret_cast<void*>(top), CLONE_VM | CLONE_VFORK | SIGCHLD, &args);
  if (pid < 0) {
    *error = errno;
    return -1;
  }
  if (args.error != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    *error = args.error;
    if (at_exec != nullptr) *at_exec = args.at_exec;
    return -1;
  }
  return pid;
}

}  // namespace process
