#pragma once
// A small HTTP/1.1 client over a raw socket to 127.0.0.1, for tests of the
// project server. It sends bytes exactly as given (so a test can send
// targets no library would: backslashes, raw NUL bytes, broken escapes) and
// reads answers with Content-Length, chunked or read-to-close bodies. Every
// read waits at most until a deadline, so a server that does not answer
// fails the test instead of hanging it.
//
//   auto r = qm_test::http_get(port, "/frames?token=abc");
//   EXPECT_EQ(r.status, 401);
//
//   qm_test::HttpConnection c(port);       // several requests on one connection
//   c.send(qm_test::request_text("GET", "/"));
//   auto first = c.read_response();

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/eventually.hpp"

namespace qm_test {

// How long a read waits for the next bytes: a safety net, far beyond what
// an answer takes on a loaded machine.
inline constexpr std::chrono::milliseconds kHttpTimeout = kWaitLimit;

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  bool chunked = false;

  // The first header of that name (lower case), if any.
  [[nodiscard]] std::optional<std::string> header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (k == name) return v;
    }
    return std::nullopt;
  }
};

inline std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// A request as bytes: request line, Host, the given header lines
// ("Name: value"), Content-Length when there is a body, then the body.
inline std::string request_text(const std::string& method, const std::string& target,
                                const std::vector<std::string>& headers = {}, const std::string& body = {},
                                bool with_length = true) {
  std::string out = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  if (with_length && (!body.empty() || method == "POST" || method == "PUT")) {
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  out += "\r\n";
  out += body;
  return out;
}

class HttpConnection {
 public:
  explicit HttpConnection(std::uint16_t port, std::chrono::milliseconds timeout = kHttpTimeout)
      : timeout_(timeout) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      const int err = errno;
      ::close(fd_);
      fd_ = -1;
      throw std::runtime_error(std::string("connect failed: ") + std::strerror(err));
    }
  }
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;
  ~HttpConnection() {
    if (fd_ >= 0) ::close(fd_);
  }

  // False when the peer is gone.
  bool send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // The status line and the header lines up to the blank one, into `r`.
  bool read_status_and_headers(HttpResponse& r) {
    std::string line;
    if (!read_line(line)) return false;
    if (line.size() < 12 || line.compare(0, 5, "HTTP/") != 0) return false;
    r.status = std::stoi(line.substr(9, 3));
    for (;;) {
      if (!read_line(line)) return false;
      if (line.empty()) return true;
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) return false;
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers.emplace_back(lower_ascii(line.substr(0, colon)), value);
    }
  }

  // One answer; none when the connection ends (or times out) before a whole
  // one arrived. `head`: the answer to a HEAD request, which has no body.
  std::optional<HttpResponse> read_response(bool head = false) {
    HttpResponse r;
    std::string line;
    do {  // 1xx answers come before the real one
      r = HttpResponse{};
      if (!read_status_and_headers(r)) return std::nullopt;
    } while (r.status >= 100 && r.status < 200);
    if (head || r.status == 204 || r.status == 304) return r;
    const auto te = r.header("transfer-encoding");
    if (te && lower_ascii(*te).find("chunked") != std::string::npos) {
      r.chunked = true;
      for (;;) {
        std::optional<std::string> chunk = read_chunk();
        if (!chunk) return std::nullopt;
        if (chunk->empty()) break;
        r.body += *chunk;
      }
      return r;
    }
    if (const auto cl = r.header("content-length")) {
      if (!read_exact(static_cast<std::size_t>(std::stoull(*cl)), r.body)) return std::nullopt;
      return r;
    }
    while (fill()) {
    }
    r.body = std::move(buffer_);
    buffer_.clear();
    return r;
  }

  // Reads the header of an answer with a chunked body and leaves the body
  // for read_chunk.
  std::optional<HttpResponse> read_header() {
    HttpResponse r;
    if (!read_status_and_headers(r)) return std::nullopt;
    r.chunked = true;
    return r;
  }

  // The next chunk of a chunked body; an empty string for the last chunk,
  // none when the connection ends first.
  std::optional<std::string> read_chunk() {
    std::string line;
    if (!read_line(line)) return std::nullopt;
    const std::size_t size = std::stoull(line.substr(0, line.find(';')), nullptr, 16);
    std::string data;
    if (size > 0 && !read_exact(size, data)) return std::nullopt;
    if (!read_line(line)) return std::nullopt;  // the CRLF after the data (or the trailer end)
    return data;
  }

  // Up to `n` raw bytes (fewer when the connection ends first).
  std::string read_raw(std::size_t n) {
    while (buffer_.size() < n && fill()) {
    }
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, out.size());
    return out;
  }

  // True when the server closes the connection (end of stream or a reset)
  // before the deadline, with nothing more sent.
  bool closed_by_peer() {
    if (!buffer_.empty()) return false;
    return !fill() && buffer_.empty() && !timed_out_;
  }

  [[nodiscard]] int fd() const { return fd_; }

 private:
  // Reads more bytes into the buffer; false at the end of the stream, on an
  // error or at the deadline.
  bool fill() {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout_.count()));
    if (ready <= 0) {
      timed_out_ = ready == 0;
      return false;
    }
    char buf[16384];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  bool read_line(std::string& line) {
    for (;;) {
      const std::size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return true;
      }
      if (!fill()) return false;
    }
  }

  bool read_exact(std::size_t n, std::string& out) {
    while (buffer_.size() < n) {
      if (!fill()) return false;
    }
    out.append(buffer_, 0, n);
    buffer_.erase(0, n);
    return true;
  }

  int fd_ = -1;
  std::chrono::milliseconds timeout_;
  std::string buffer_;
  bool timed_out_ = false;
};

// One request on a connection of its own; a status of 0 when no answer came.
inline HttpResponse http_exchange(std::uint16_t port, const std::string& raw, bool head = false,
                                  std::chrono::milliseconds timeout = kHttpTimeout) {
  HttpConnection c(port, timeout);
  c.send(raw);
  return c.read_response(head).value_or(HttpResponse{});
}

inline HttpResponse http_get(std::uint16_t port, const std::string& target) {
  return http_exchange(port, request_text("GET", target));
}

inline HttpResponse http_request(std::uint16_t port, const std::string& method, const std::string& target,
                                 const std::vector<std::string>& headers = {}, const std::string& body = {}) {
  return http_exchange(port, request_text(method, target, headers, body), method == "HEAD");
}

}  // namespace qm_test
