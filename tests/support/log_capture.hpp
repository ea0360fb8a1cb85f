#pragma once
// The process's log lines, captured in a temporary file while the object
// lives. The file is read with pread, which leaves the writers' position
// alone, so a test may read (and wait for a line) while other threads log.
//
//   qm_test::LogCapture log("warn,server::render=debug");
//   ASSERT_TRUE(log.wait_for_count("frame waits for the pixmap budget", 1));

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/log.hpp"
#include "support/eventually.hpp"

namespace qm_test {

class LogCapture {
 public:
  explicit LogCapture(const std::string& filter) : file_(std::tmpfile()) {
    if (!file_) std::abort();
    common::log::install({.filter = filter, .color = false, .output = file_});
  }
  // Logging goes off. The file stays open: a thread that has just taken it
  // as the output may still write a line to it.
  ~LogCapture() { common::log::install({.filter = "off", .color = false, .output = stdout}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged so far (each line is flushed whole when written).
  [[nodiscard]] std::string text() const {
    std::string out;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::pread(fileno(file_), buf, sizeof buf, static_cast<off_t>(out.size()));
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

  // How often `needle` occurs in the log so far.
  [[nodiscard]] std::size_t count(std::string_view needle) const {
    const std::string t = text();
    std::size_t n = 0;
    for (std::size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
    return n;
  }

  // Waits until `needle` occurs at least `n` times.
  [[nodiscard]] bool wait_for_count(std::string_view needle, std::size_t n,
                                    std::chrono::steady_clock::duration limit = kWaitLimit) const {
    return eventually([&] { return count(needle) >= n; }, limit);
  }

 private:
  std::FILE* file_;
};

}  // namespace qm_test
