#pragma once
// A long-running `quillmote` process (the project server) under test: both
// output streams are collected as they arrive, a test waits for a text on
// standard output up to a deadline, and the process is killed (SIGKILL) and
// reaped when the object goes. The port is read from the start-up banner.
// Started `on_terminal`, it runs in the foreground of a pseudo-terminal of
// its own, which is all three of its standard streams (what it writes is
// `out()`, and `write_terminal` types into it).
//
//   qm_test::ServerProcess server({"open", "proj", "-p", "0", "--token", "t"},
//                                 {{"QUILLMOTE_WEB_DIST", web}}, tmp.path());
//   ASSERT_TRUE(server.wait_until_listening()) << server.err();
//   auto r = qm_test::http_get(server.port(), "/");

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/eventually.hpp"
#include "support/run_process.hpp"

namespace qm_test {

class ServerProcess {
 public:
  ServerProcess(const std::vector<std::string>& args, const EnvChanges& env = {}, const std::string& cwd = {},
                const std::string& program = QM_EXECUTABLE) {
    const PipedChild child = spawn_piped(program, args, env, cwd);
    pid_ = child.pid;
    fds_[0] = child.out_fd;
    fds_[1] = child.err_fd;
  }
  struct OnTerminal {};
  ServerProcess(OnTerminal, const std::vector<std::string>& args, const EnvChanges& env = {},
                const std::string& cwd = {}, const std::string& program = QM_EXECUTABLE) {
    const PipedChild child = spawn_on_terminal(program, args, env, cwd);
    pid_ = child.pid;
    fds_[0] = child.out_fd;
    on_terminal_ = true;
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() {
    kill();
    for (int& fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }

  // Waits until standard output holds `text`; false at the deadline or when
  // the process ended first.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout = kWaitLimit) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out_.find(text) == std::string::npos) {
      if (!pump(deadline)) return out_.find(text) != std::string::npos;
    }
    return true;
  }

  bool wait_until_listening() { return wait_for_output("listening at http://localhost:") && port() != 0; }

  // Waits for the process to end and returns its exit status (-1: killed by
  // a signal); kills it at the deadline and returns none.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = kWaitLimit) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pump(deadline)) {
    }
    if (fds_[0] >= 0 || fds_[1] >= 0) {  // the deadline passed
      kill();
      return std::nullopt;
    }
    return reap();
  }

  // The port of the banner's address line ("http://localhost:PORT/"); 0
  // before it was printed.
  [[nodiscard]] std::uint16_t port() const {
    const std::string marker = "       http://localhost:";
    const std::size_t at = out_.find(marker);
    if (at == std::string::npos) return 0;
    return static_cast<std::uint16_t>(std::strtoul(out_.c_str() + at + marker.size(), nullptr, 10));
  }

  // The token of the banner's address line.
  [[nodiscard]] std::string banner_token() const {
    const std::string marker = "?token=";
    const std::size_t at = out_.find(marker);
    if (at == std::string::npos) return {};
    const std::size_t end = out_.find('\x1b', at);
    return out_.substr(at + marker.size(), end - at - marker.size());
  }

  [[nodiscard]] pid_t pid() const { return pid_; }
  // The signal that ended the process (once `wait_exit` saw it end), or 0.
  [[nodiscard]] int end_signal() const { return signal_; }

  // The process group in the foreground of the terminal of a process
  // started on one (-1 for another), as the terminal tells its master end.
  [[nodiscard]] pid_t terminal_foreground() const { return on_terminal_ ? ::tcgetpgrp(fds_[0]) : -1; }

  // Types `text` into the terminal of a process started on one.
  bool write_terminal(const std::string& text) {
    return fds_[0] >= 0 && ::write(fds_[0], text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  [[nodiscard]] const std::string& out() const { return out_; }
  [[nodiscard]] const std::string& err() const { return err_; }

  // Reads what has arrived on both streams for up to `timeout`.
  void collect(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pump(deadline)) {
    }
  }

  // Sends `sig` while the process has not been reaped.
  void send_signal(int sig) {
    if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
  }

  void kill() {
    if (pid_ <= 0 || reaped_) return;
    ::kill(pid_, SIGKILL);
    reap();
  }

 private:
  // Reads one batch of output; false at the deadline or once both streams
  // are closed.
  bool pump(std::chrono::steady_clock::time_point deadline) {
    if (fds_[0] < 0 && fds_[1] < 0) return false;
    // Rounded up: a wait shorter than a millisecond still polls once.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
    const int ready = ::poll(p, 2, static_cast<int>(left.count()));
    if (ready < 0) return true;
    if (ready == 0) return false;
    std::string* sinks[2] = {&out_, &err_};
    for (int k = 0; k < 2; ++k) {
      if (p[k].fd < 0 || !(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = read(p[k].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[k]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds_[k]);
        fds_[k] = -1;
      }
    }
    return true;
  }

  int reap() {
    if (!reaped_) {
      int wstatus = 0;
      waitpid(pid_, &wstatus, 0);
      reaped_ = true;
      status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
      signal_ = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    }
    return status_;
  }

  pid_t pid_ = -1;
  int fds_[2] = {-1, -1};
  bool on_terminal_ = false;
  std::string out_;
  std::string err_;
  bool reaped_ = false;
  int status_ = -1;
  int signal_ = 0;
};

}  // namespace qm_test
