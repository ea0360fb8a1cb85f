#pragma once
// A private X display for window tests: Xvfb on a display number it picks
// itself (-displayfd), with openbox as the window manager, plus helpers to
// run programs in the background on it, find windows, send keys (xdotool)
// and read the screen's pixels (ImageMagick's import). Tests skip when the
// tools are missing or the server does not come up.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/run_process.hpp"

namespace qm_test {

using Clock = std::chrono::steady_clock;

// The program's full path when it is on PATH.
inline std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// A child running in the background, its output sent to files (or nowhere).
// Ended (SIGTERM, then SIGKILL) and reaped when the object goes.
class BackgroundProcess {
 public:
  BackgroundProcess() = default;
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  BackgroundProcess(BackgroundProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), status_(other.status_) {}
  BackgroundProcess& operator=(BackgroundProcess&& other) noexcept {
    if (this != &other) {
      stop();
      pid_ = std::exchange(other.pid_, -1);
      status_ = other.status_;
    }
    return *this;
  }
  ~BackgroundProcess() { stop(); }

  // `pass_fd`, when not -1, becomes descriptor 3 of the child.
  static BackgroundProcess start(const std::string& program, const std::vector<std::string>& args,
                                 const EnvChanges& env = {}, const std::string& out_file = "/dev/null",
                                 const std::string& err_file = "/dev/null", int pass_fd = -1) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      if (!env.count(entry.substr(0, entry.find('=')))) env_strings.push_back(entry);
    }
    for (const auto& [name, value] : env) {
      if (value) env_strings.push_back(name + "=" + *value);
    }
    const ExecStrings envp(std::move(env_strings));
    const ExecStrings argv(program, args);

    BackgroundProcess p;
    p.pid_ = ::fork();
    if (p.pid_ == 0) {
      ::setpgid(0, 0);
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0) ::_exit(127);
      if (pass_fd >= 0) ::dup2(pass_fd, 3);  // dup2 clears close-on-exec
      ::dup2(in, STDIN_FILENO);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    return p;
  }

  [[nodiscard]] bool running() {
    poll_exit();
    return pid_ > 0;
  }
  [[nodiscard]] pid_t pid() const { return pid_; }

  // The exit status once the child has ended by itself (-1: by a signal);
  // none when it still runs at the deadline.
  std::optional<int> wait_for_exit(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      poll_exit();
      if (pid_ <= 0) return status_;
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (wait_for_exit(std::chrono::seconds(5))) return;
    ::kill(pid_, SIGKILL);
    int wstatus = 0;
    ::waitpid(pid_, &wstatus, 0);
    pid_ = -1;
  }

 private:
  void poll_exit() {
    if (pid_ <= 0) return;
    int wstatus = 0;
    if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
      status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
      pid_ = -1;
    }
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct Rgb {
  int r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "rgb(" << c.r << "," << c.g << "," << c.b << ")";
}

// A screenshot as 8-bit RGB.
struct Screenshot {
  int width = 0, height = 0;
  std::string rgb;  // width × height × 3 bytes
  [[nodiscard]] Rgb at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
            static_cast<unsigned char>(rgb[i + 2])};
  }
};

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};

class VirtualDisplay {
 public:
  // Empty when a tool is missing or the display does not come up; `why`
  // then says what.
  static std::optional<VirtualDisplay> start(int width, int height, const std::string& work_dir,
                                             std::string& why) {
    VirtualDisplay d;
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "import", "touch"}) {
      auto found = find_program(tool);
      if (!found) {
        why = std::string(tool) + " is not installed";
        return std::nullopt;
      }
      d.tools_.push_back(*found);
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      why = "no pipe";
      return std::nullopt;
    }
    d.xvfb_ = BackgroundProcess::start(
        d.tools_[0],
        {"-displayfd", "3", "-noreset", "-screen", "0",
         std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp"},
        {}, "/dev/null", work_dir + "/xvfb.log", fds[1]);
    ::close(fds[1]);
    std::string number;
    // A loaded machine may take long to start both; a display that is not
    // up by the wait limit counts as none.
    const auto deadline = Clock::now() + kWaitLimit;
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[32];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
      why = "Xvfb did not report a display";
      return std::nullopt;
    }
    d.name_ = ":" + number.substr(0, number.find('\n'));

    // The server switches the core keyboard's map to that of the device
    // whose keys come in when it is another than the last one's, and
    // openbox answers every change of the map by letting go of its key
    // bindings and grabbing them anew, one round trip each: on a loaded
    // machine the F4 of an Alt+F4 whose Alt caused the switch reaches the
    // window instead of the binding. So one key from xdotool's device goes
    // in before openbox starts, and the server keeps that map when its last
    // client leaves (-noreset). xdotool ends once the server has handled the
    // key. (xdotool binds a spare key code, another change of the map, for a
    // key the map lacks: tests send keys the map has.)
    if (d.xdotool({"key", "shift"}).status != 0) {
      why = "xdotool could not type on the display";
      return std::nullopt;
    }

    // openbox runs its --startup command once it manages the screen and
    // has taken its key bindings: a key sent after that reaches them.
    const std::string ready = work_dir + "/openbox-ready";
    d.wm_ = BackgroundProcess::start(d.tools_[1], {"--startup", d.tools_[4] + " " + ready},
                                     {{"DISPLAY", d.name_}}, "/dev/null", work_dir + "/openbox.log");
    struct stat st {};
    while (::stat(ready.c_str(), &st) != 0) {
      if (Clock::now() >= deadline || !d.wm_.running()) {
        why = "openbox did not start";
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return d;
  }

  [[nodiscard]] const std::string& name() const { return name_; }

  RunResult xdotool(const std::vector<std::string>& args) const {
    return run_program(tools_[2], args, {{"DISPLAY", name_}});
  }

  // The first window whose title is exactly `title`, waiting for it.
  std::optional<std::string> wait_for_window(const std::string& title, Clock::duration timeout) const {
    const auto deadline = Clock::now() + timeout;
    do {
      RunResult r = xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
      if (r.status == 0 && !r.out.empty()) return r.out.substr(0, r.out.find('\n'));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < deadline);
    return std::nullopt;
  }

  // Asks the window manager to activate `window` and waits until it holds
  // the window active and the X server has given it the input focus: typed
  // keys go to the focused window, and the window manager's own bindings
  // (Alt+F4) act on the window it holds active. `windowactivate --sync` is
  // no proof of either: it gives up after 15 s and ends with status 0 all
  // the same. The request is repeated every second, as a request carries
  // the window manager's idea of the time and the X server ignores a focus
  // change older than the last one.
  bool focus(const std::string& window, Clock::duration timeout) const {
    const auto deadline = Clock::now() + timeout;
    auto next_request = Clock::now();
    for (;;) {
      if (Clock::now() >= next_request) {
        xdotool({"windowactivate", window});
        next_request = Clock::now() + std::chrono::seconds(1);
      }
      if (focus_state() == "active " + window + ", focus " + window) return true;
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // "active A, focus F": the window the window manager holds active and
  // the one with the X input focus, for messages.
  std::string focus_state() const {
    auto first_line = [](const RunResult& r) {
      return r.status == 0 ? r.out.substr(0, r.out.find('\n')) : "none";
    };
    return "active " + first_line(xdotool({"getactivewindow"})) + ", focus " +
           first_line(xdotool({"getwindowfocus", "-f"}));
  }

  std::optional<WindowGeometry> geometry(const std::string& window) const {
    RunResult r = xdotool({"getwindowgeometry", "--shell", window});
    if (r.status != 0) return std::nullopt;
    WindowGeometry g;
    std::stringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      const int value = std::atoi(line.c_str() + eq + 1);
      if (key == "X") g.x = value;
      if (key == "Y") g.y = value;
      if (key == "WIDTH") g.width = value;
      if (key == "HEIGHT") g.height = value;
    }
    return g;
  }

  std::optional<Screenshot> screenshot() const {
    RunResult r = run_program(tools_[3], {"-display", name_, "-window", "root", "-depth", "8", "ppm:-"});
    if (r.status != 0) return std::nullopt;
    // P6 <width> <height> <max>\n<bytes>
    std::size_t pos = 0;
    std::vector<std::string> fields;
    while (fields.size() < 4 && pos < r.out.size()) {
      while (pos < r.out.size() && std::isspace(static_cast<unsigned char>(r.out[pos]))) ++pos;
      const std::size_t start = pos;
      while (pos < r.out.size() && !std::isspace(static_cast<unsigned char>(r.out[pos]))) ++pos;
      fields.push_back(r.out.substr(start, pos - start));
    }
    if (fields.size() < 4 || fields[0] != "P6" || fields[3] != "255") return std::nullopt;
    Screenshot s;
    s.width = std::atoi(fields[1].c_str());
    s.height = std::atoi(fields[2].c_str());
    s.rgb = r.out.substr(pos + 1);
    if (s.rgb.size() < static_cast<std::size_t>(s.width) * s.height * 3) return std::nullopt;
    return s;
  }

  // Polls screenshots until `done` holds for one (returned), or gives up.
  template <class Pred>
  std::optional<Screenshot> wait_for_screen(Pred done, Clock::duration timeout) const {
    const auto deadline = Clock::now() + timeout;
    do {
      std::optional<Screenshot> s = screenshot();
      if (s && done(*s)) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < deadline);
    return std::nullopt;
  }

 private:
  std::vector<std::string> tools_;  // Xvfb, openbox, xdotool, import, touch
  // Released in reverse: the window manager before the server.
  BackgroundProcess xvfb_;
  BackgroundProcess wm_;
  std::string name_;
};

}  // namespace qm_test
