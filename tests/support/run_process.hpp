#pragma once
// Runs the real executable (or any program) with arguments, environment
// changes and a working directory, and collects both output streams.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/eventually.hpp"

extern char** environ;

namespace qm_test {

struct RunResult {
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// `env` entries set a variable, or unset it (std::nullopt). QUILLMOTE_LOG,
// QUILLMOTE_WORKER_THREADS, QUILLMOTE_RENDER_PROCESSES and NO_COLOR are
// unset unless given.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// The test process's environment with `env` applied (see EnvChanges).
inline std::vector<std::string> environment_with(const EnvChanges& env) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (env.count(name)) continue;
    env_strings.push_back(entry);
  }
  // Tests must not depend on the caller's settings for these.
  for (const char* name :
       {"QUILLMOTE_LOG", "QUILLMOTE_WORKER_THREADS", "QUILLMOTE_RENDER_PROCESSES", "NO_COLOR"}) {
    if (env.count(name)) continue;
    for (auto it = env_strings.begin(); it != env_strings.end();) {
      if (it->rfind(std::string(name) + "=", 0) == 0)
        it = env_strings.erase(it);
      else
        ++it;
    }
  }
  for (const auto& [name, value] : env) {
    if (value) env_strings.push_back(name + "=" + *value);
  }
  return env_strings;
}

// Strings as execve takes them: the strings themselves and the list of
// pointers into them that ends with a null pointer.
class ExecStrings {
 public:
  explicit ExecStrings(std::vector<std::string> strings) : strings_(std::move(strings)) {
    for (std::string& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  // `program` first, then `args`.
  ExecStrings(const std::string& program, const std::vector<std::string>& args)
      : ExecStrings(with_program(program, args)) {}
  ExecStrings(const ExecStrings&) = delete;
  ExecStrings& operator=(const ExecStrings&) = delete;

  char* const* data() const { return pointers_.data(); }

 private:
  static std::vector<std::string> with_program(const std::string& program,
                                               const std::vector<std::string>& args) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// A started program whose standard output and error are the read ends of
// two pipes (standard input is the test's own).
struct PipedChild {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
};

// What a child does to itself before it runs its program (a lower limit, a
// mount of its own); it runs after the fork, so only system calls belong in
// it.
using ChildSetup = std::function<void()>;

// Starts `program` with `args`, the environment changed by `env` and, when
// given, `cwd` as its directory (status 127 if it cannot be entered or run)
// and `setup` run first.
inline PipedChild spawn_piped(const std::string& program, const std::vector<std::string>& args,
                              const EnvChanges& env = {}, const std::string& cwd = {},
                              const ChildSetup& setup = {}) {
  const ExecStrings envp(environment_with(env));
  const ExecStrings argv(program, args);

  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    if (setup) setup();
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  return {pid, out_pipe[0], err_pipe[0]};
}

// Starts `program` as `spawn_piped` does, but on a new pseudo-terminal:
// the program leads the terminal's session and its foreground process
// group, as a command typed into a shell does, and the terminal is its
// standard input, output and error. `out_fd` is the terminal's master end
// (both output streams to read, and input to write); `err_fd` is -1.
inline PipedChild spawn_on_terminal(const std::string& program, const std::vector<std::string>& args,
                                    const EnvChanges& env = {}, const std::string& cwd = {}) {
  const ExecStrings envp(environment_with(env));
  const ExecStrings argv(program, args);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) std::abort();
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  return {pid, master, -1};
}

inline RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                             const EnvChanges& env = {}, const std::string& cwd = {},
                             const ChildSetup& setup = {}) {
  const PipedChild child = spawn_piped(program, args, env, cwd, setup);

  RunResult result;
  pollfd fds[2] = {{child.out_fd, POLLIN, 0}, {child.err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[k]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open_count;
      }
    }
  }
  int wstatus = 0;
  waitpid(child.pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.signal = WTERMSIG(wstatus);
  }
  return result;
}

// Whether the process `pid` (not a child of ours) has ended within the
// wait limit: gone, or a zombie its new parent has yet to reap.
inline bool wait_until_ended(pid_t pid) {
  return eventually([pid] {
    if (::kill(pid, 0) != 0) return true;
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return true;
    char state = 0;
    const int got = std::fscanf(f, "%*d (%*[^)]) %c", &state);
    std::fclose(f);
    return got == 1 && (state == 'Z' || state == 'X');
  });
}

// The children of `pid` now (a command's workers, say), as the kernel lists
// them under each of its threads.
inline std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream list(task.path() / "children");
    for (pid_t child; list >> child;) out.push_back(child);
  }
  return out;
}

inline RunResult run_quillmote(const std::vector<std::string>& args, const EnvChanges& env = {},
                               const std::string& cwd = {}, const ChildSetup& setup = {}) {
  return run_program(QM_EXECUTABLE, args, env, cwd, setup);
}

}  // namespace qm_test
