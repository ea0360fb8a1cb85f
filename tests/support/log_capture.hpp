#pragma once
// The process's log lines caught in a temporary file, for tests that wait
// on what the server logs.
//
//   qm_test::LogCapture log;
//   log.install("server::service=debug");
//   … EXPECT_EQ(log.count("WebSocket connection established"), 1u);

#include <cstdio>
#include <string>

#include "common/log.hpp"

namespace qm_test {

class LogCapture {
 public:
  void install(const std::string& filter) {
    file_ = std::tmpfile();
    common::log::install({.filter = filter, .color = false, .output = file_});
  }
  // The file stays open: a server thread may still log after the test.
  static void uninstall() { common::log::install({.filter = "off", .color = false, .output = stdout}); }

  // Everything logged since `install`. The file is held while it is read,
  // so that no line is written at the position the read moved to.
  std::string text() {
    std::string out;
    char buf[4096];
    flockfile(file_);
    std::fflush(file_);
    std::rewind(file_);
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) out.append(buf, n);
    std::fseek(file_, 0, SEEK_END);
    funlockfile(file_);
    return out;
  }

  // How often `needle` occurs in the text.
  std::size_t count(const std::string& needle) {
    const std::string t = text();
    std::size_t n = 0;
    for (std::size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace qm_test
