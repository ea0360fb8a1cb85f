// Loopback soak of the live connection (not a Google Benchmark): the real
// /ws route in process, 20 editor connections that read every message and
// one that never reads, and rounds of 5 000 changed-file broadcasts each,
// sent on the state's changed files (`AppState::send_file_changed`) as the file watcher sends them. Prints
// the messages delivered per second, what each round lost to lagging, the
// resident memory between rounds and what the stalled connection got in
// the end. Fails (status 1) when a reading connection stalls or misses a
// round's last message, or when the stalled one never catches up.
//
//   bench_ws_soak [--paths-bytes N]   (other arguments are ignored)

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/http/listener.hpp"
#include "server/http/router.hpp"
#include "server/live/ws_handler.hpp"
#include "server/project_server/auth.hpp"
#include "server/project_server/project_routes.hpp"
#include "server/runtime/runtime.hpp"
#include "support/ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kReaders = 20;
constexpr int kBroadcasts = 5000;
constexpr const char* kToken = "soak";

long rss_kib(const char* field = "VmRSS:") {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The number at the end of a file_changed message's path ("…/123"), or -1
// for a round's end marker.
long number_of(const std::string& text) {
  const std::size_t slash = text.rfind('/');
  if (slash == std::string::npos) return -2;
  if (text.compare(slash + 1, 3, "end") == 0) return -1;
  return std::atol(text.c_str() + slash + 1);
}

struct ReaderResult {
  long received = 0;
  bool in_order = true;
  bool got_end = false;
  Clock::time_point end_at;
};

// Reads one round: every message up to the round's end marker.
ReaderResult read_round(qm_test::WsClient& ws) {
  ReaderResult r;
  long last = -1;
  for (;;) {
    std::optional<std::string> m = ws.read_text();
    if (!m) return r;
    const long n = number_of(*m);
    if (n == -1) {
      r.got_end = true;
      r.end_at = Clock::now();
      return r;
    }
    if (n <= last) r.in_order = false;
    last = n;
    ++r.received;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t path_bytes = 1024;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--paths-bytes") path_bytes = std::strtoul(argv[i + 1], nullptr, 10);
  }

  auto rt = server::Runtime::build({.worker_threads = 4});
  if (!rt) {
    std::fprintf(stderr, "runtime: %s\n", rt.error().message.c_str());
    return 1;
  }
  std::unique_ptr<server::Runtime> runtime = std::move(rt).value();
  server::AppState state = server::AppState(server::ProjectConfig{}, kToken);
  auto router = std::make_shared<server::http::Router>();
  server::ProjectRoutes(*router, state).get("/ws", server::ws_handler).guard(server::auth_middleware);
  auto listener = server::http::Listener::bind_loopback(0, runtime->executor());
  if (!listener) {
    std::fprintf(stderr, "%s\n", listener.error().message.c_str());
    return 1;
  }
  const std::uint16_t port = listener->port();
  auto serve = [l = std::make_shared<server::http::Listener>(std::move(listener).value()),
                router]() -> boost::asio::awaitable<void> {
    co_await server::http::serve_http(std::move(*l), router);
  };
  server::spawn(std::move(serve));

  const long rss_start = rss_kib();
  const std::string target = std::string("/ws?token=") + kToken;
  std::vector<std::unique_ptr<qm_test::WsClient>> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.push_back(std::make_unique<qm_test::WsClient>(port, target));
    if (readers.back()->status() != 101 || !readers.back()->read_text()) {
      std::fprintf(stderr, "reader %d did not connect\n", i);
      return 1;
    }
  }
  // The stalled editor: a small receive buffer, and it reads nothing after
  // the first message until the end.
  qm_test::WsClient stalled(port, target, {}, 20s);
  const int small = 4096;
  ::setsockopt(stalled.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  if (stalled.status() != 101 || !stalled.read_text()) {
    std::fprintf(stderr, "the stalled client did not connect\n");
    return 1;
  }
  for (auto deadline = Clock::now() + 10s; state.file_change_subscribers() < kReaders + 1;) {
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "sessions did not subscribe\n");
      return 1;
    }
    std::this_thread::sleep_for(1ms);
  }
  const long rss_connected = rss_kib();
  std::printf(
      "ws_soak: %d reading connections + 1 that does not read, %d broadcasts a round, paths of %zu bytes\n",
      kReaders, kBroadcasts, path_bytes);
  std::printf("  resident memory: %ld KiB at start, %ld KiB with %d connections\n", rss_start, rss_connected,
              kReaders + 1);

  bool failed = false;
  const std::string pad = "scenes/" + std::string(path_bytes > 16 ? path_bytes - 16 : 0, 'p') + "/";
  struct Round {
    const char* name;
    double per_ms;  // broadcasts per millisecond; 0: as fast as they go
  };
  const Round rounds[] = {{"burst", 0}, {"paced 2000/s", 2}, {"paced 5000/s", 5}, {"burst again", 0}};
  int round_no = 0;
  for (const Round& round : rounds) {
    std::vector<ReaderResult> results(kReaders);
    std::vector<std::thread> threads;
    for (int i = 0; i < kReaders; ++i) {
      threads.emplace_back([&, i] { results[i] = read_round(*readers[i]); });
    }
    const double cpu_before = cpu_seconds();
    const auto start = Clock::now();
    for (int n = 0; n < kBroadcasts; ++n) {
      state.send_file_changed(pad + std::to_string(n));
      if (round.per_ms > 0) {
        std::this_thread::sleep_until(
            start + std::chrono::microseconds(static_cast<long>((n + 1) * 1000 / round.per_ms)));
      }
    }
    const auto sent_at = Clock::now();
    state.send_file_changed(pad + "end" + std::to_string(round_no));
    for (auto& t : threads) t.join();

    long received = 0;
    long least = kBroadcasts;
    Clock::time_point last_end = start;
    bool all_ended = true;
    for (const ReaderResult& r : results) {
      received += r.received;
      least = std::min(least, r.received);
      all_ended = all_ended && r.got_end && r.in_order;
      last_end = std::max(last_end, r.end_at);
    }
    const double seconds = std::chrono::duration<double>(last_end - start).count();
    const double send_seconds = std::chrono::duration<double>(sent_at - start).count();
    const double cpu = cpu_seconds() - cpu_before;
    std::printf(
        "  %-13s: %ld of %d messages delivered (fewest to one connection %ld), %.0f messages/s over "
        "%.3f s (sending took %.3f s), %.1f us of CPU per message (server and clients); resident %ld KiB\n",
        round.name, received, kReaders * kBroadcasts, least, seconds > 0 ? received / seconds : 0.0, seconds,
        send_seconds, received > 0 ? cpu * 1e6 / received : 0.0, rss_kib());
    if (!all_ended) {
      std::printf("  FAIL: a reading connection missed its round's end or got messages out of order\n");
      failed = true;
    }
    ++round_no;
  }

  // The stalled connection drains at last: it gets what its socket held,
  // then the oldest entries its session still had, ending with the last
  // round's end marker.
  const int roomy = 1 << 20;
  ::setsockopt(stalled.fd(), SOL_SOCKET, SO_RCVBUF, &roomy, sizeof roomy);
  long stalled_got = 0;
  bool stalled_end = false;
  for (;;) {
    std::optional<std::string> m = stalled.read_text();
    if (!m) break;
    ++stalled_got;
    if (m->find("end" + std::to_string(round_no - 1)) != std::string::npos) {
      stalled_end = true;
      break;
    }
  }
  std::printf("  the stalled connection received %ld of %d messages once it read, %s\n", stalled_got,
              round_no * (kBroadcasts + 1),
              stalled_end ? "ending with the last round's end" : "WITHOUT the last end");
  std::printf("  resident memory: %ld KiB at the end, %ld KiB at its peak\n", rss_kib(), rss_kib("VmHWM:"));
  if (!stalled_end) failed = true;

  readers.clear();
  return failed ? 1 : 0;
}
