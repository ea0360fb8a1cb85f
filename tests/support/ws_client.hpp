#pragma once
// A small WebSocket client (RFC 6455) over a raw socket to 127.0.0.1, for
// tests of the live connection. It is written apart from the server's
// WebSocket library on purpose, and sends frames exactly as asked: masked
// or not, of any opcode, a header that announces more than follows, bytes
// glued to the handshake. Every read waits at most until its deadline.
//
//   qm_test::WsClient ws(port, "/ws?token=t");
//   ASSERT_EQ(ws.status(), 101);
//   EXPECT_EQ(ws.read_text(), R"({"type":"config","fps":24})");
//   ws.send_text(R"({"type":"terminate"})");

#include <netinet/tcp.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/http_client.hpp"

namespace qm_test {

enum WsOpcode : std::uint8_t {
  kWsContinuation = 0x0,
  kWsText = 0x1,
  kWsBinary = 0x2,
  kWsClose = 0x8,
  kWsPing = 0x9,
  kWsPong = 0xA,
};

struct WsFrame {
  bool fin = true;
  std::uint8_t opcode = kWsText;
  std::string payload;
};

// One frame as bytes. Client frames are masked; `announced` (when given)
// is the payload length written into the header, whatever follows.
inline std::string ws_frame(std::uint8_t opcode, const std::string& payload, bool fin = true,
                            bool masked = true, std::optional<std::uint64_t> announced = std::nullopt) {
  std::string out;
  out.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  const std::uint64_t len = announced.value_or(payload.size());
  const char mask_bit = masked ? static_cast<char>(0x80) : 0;
  if (len < 126) {
    out.push_back(static_cast<char>(mask_bit | static_cast<char>(len)));
  } else if (len <= 0xffff) {
    out.push_back(static_cast<char>(mask_bit | 126));
    out.push_back(static_cast<char>(len >> 8));
    out.push_back(static_cast<char>(len & 0xff));
  } else {
    out.push_back(static_cast<char>(mask_bit | 127));
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((len >> (8 * i)) & 0xff));
  }
  if (!masked) return out + payload;
  static thread_local std::mt19937 rng{std::random_device{}()};
  const std::uint32_t key = rng();
  const char k[4] = {static_cast<char>(key >> 24), static_cast<char>(key >> 16), static_cast<char>(key >> 8),
                     static_cast<char>(key)};
  out.append(k, 4);
  const std::size_t at = out.size();
  out.resize(at + payload.size());
  char* dst = out.data() + at;
  for (std::size_t i = 0; i < payload.size(); ++i) dst[i] = static_cast<char>(payload[i] ^ k[i & 3]);
  return out;
}

// The payload of a close frame: the status code, big-endian, and a reason.
inline std::string ws_close_payload(std::uint16_t code, const std::string& reason = {}) {
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)} + reason;
}

// The status code of a close frame's payload; none without one.
inline std::optional<std::uint16_t> ws_close_code(const std::string& payload) {
  if (payload.size() < 2) return std::nullopt;
  return static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                    static_cast<unsigned char>(payload[1]));
}

// The opening handshake's request; `extra` header lines replace none of
// the standard ones.
inline std::string ws_handshake(const std::string& target, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> headers{"Connection: Upgrade", "Upgrade: websocket", "Sec-WebSocket-Version: 13",
                                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="};
  headers.insert(headers.end(), extra.begin(), extra.end());
  return request_text("GET", target, headers);
}

class WsClient {
 public:
  // Connects, sends the handshake (followed at once by `glued` bytes, as a
  // client that does not wait for the answer would) and reads the answer's
  // header.
  WsClient(std::uint16_t port, const std::string& target, const std::string& glued = {},
           std::chrono::milliseconds timeout = kHttpTimeout)
      : conn_(port, timeout) {
    const int one = 1;
    ::setsockopt(conn_.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    conn_.send(ws_handshake(target) + glued);
    if (auto r = conn_.read_header()) {
      status_ = r->status;
      accept_ = r->header("sec-websocket-accept").value_or("");
    }
  }

  [[nodiscard]] int status() const { return status_; }
  // The Sec-WebSocket-Accept of the answer ("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="
  // for the fixed key the client sends).
  [[nodiscard]] const std::string& accept() const { return accept_; }

  bool send_raw(const std::string& bytes) { return conn_.send(bytes); }
  bool send_frame(std::uint8_t opcode, const std::string& payload, bool fin = true) {
    return conn_.send(ws_frame(opcode, payload, fin));
  }
  bool send_text(const std::string& text) { return send_frame(kWsText, text); }

  // The next frame of any kind; none when the connection ends or the
  // deadline passes first.
  std::optional<WsFrame> read_frame() {
    const std::string head = conn_.read_raw(2);
    if (head.size() < 2) return std::nullopt;
    WsFrame f;
    const auto b0 = static_cast<unsigned char>(head[0]);
    const auto b1 = static_cast<unsigned char>(head[1]);
    f.fin = (b0 & 0x80) != 0;
    f.opcode = b0 & 0x0f;
    std::uint64_t len = b1 & 0x7f;
    if (len >= 126) {
      const std::string ext = conn_.read_raw(len == 126 ? 2 : 8);
      if (ext.size() < (len == 126 ? 2u : 8u)) return std::nullopt;
      len = 0;
      for (char c : ext) len = (len << 8) | static_cast<unsigned char>(c);
    }
    std::string key;
    if (b1 & 0x80) {
      key = conn_.read_raw(4);
      if (key.size() < 4) return std::nullopt;
    }
    f.payload = conn_.read_raw(static_cast<std::size_t>(len));
    if (f.payload.size() < len) return std::nullopt;
    if (!key.empty()) {
      for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] ^= key[i % 4];
    }
    return f;
  }

  // The next text message (pongs skipped); none on a close frame, the end
  // of the connection or the deadline.
  std::optional<std::string> read_text() {
    for (;;) {
      std::optional<WsFrame> f = read_frame();
      if (!f || f->opcode == kWsClose) {
        if (f) closed_ = true;
        return std::nullopt;
      }
      if (f->opcode == kWsText) return f->payload;
    }
  }

  // Sends a close frame with that status code.
  bool send_close(std::uint16_t code = 1000) { return send_frame(kWsClose, ws_close_payload(code)); }

  // True when the server ends the connection (a close frame, the end of the
  // stream or a reset) before the deadline; frames before it are dropped.
  bool wait_closed() {
    for (;;) {
      std::optional<WsFrame> f = read_frame();
      if (!f) return conn_.closed_by_peer() || closed_;
      if (f->opcode == kWsClose) return true;
    }
  }

  [[nodiscard]] int fd() const { return conn_.fd(); }

 private:
  HttpConnection conn_;
  int status_ = 0;
  std::string accept_;
  bool closed_ = false;
};

}  // namespace qm_test
