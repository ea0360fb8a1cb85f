#include "server/live/session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/log.hpp"
#include "server/live/messages.hpp"
#include "server/runtime/runtime.hpp"
#include "server/runtime/task.hpp"

// GCC 12 pairs Asio's coroutine-frame allocation with the wrong deallocation
// when it inlines the frame's operator new into a large coroutine: a false
// alarm (both go through Asio's recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace server {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using common::log::field;

constexpr const char* kTarget = "server::service";

// One delivery of one of the session's four sources. A broadcast delivers
// only the news that it holds something: the session takes the entry
// itself when it comes to send it.
struct SocketText {
  std::string text;
};
struct SocketEnded {};
struct FromRun {
  ServerMsg msg;
};
struct ConfigsWaiting {};
struct ChangedFilesWaiting {};
using Delivery = std::variant<SocketText, SocketEnded, FromRun, ConfigsWaiting, ChangedFilesWaiting>;

// The four sources feed one queue of a single place, each through a task
// of its own. The session takes whatever arrives first, so no source has
// priority over another, and a session busy sending holds back every
// source: runs wait for room in their channel (64 messages, 64 MiB), and
// the broadcasts keep their entries until the session can send one,
// dropping their oldest for this session alone, so that a connection that
// was stalled resumes at the oldest entry still held. A receive that the
// session abandons can never take a value and lose it, since nothing but
// this queue is ever waited on.
constexpr std::size_t kDeliveryQueue = 1;

// Reads the socket on the connection's strand: text messages are handed on,
// binary messages ignored (the layer answers pings and closes). The last
// delivery is always SocketEnded, for which the session waits.
asio::awaitable<void> pump_socket(WsStream socket, ChannelSender<Delivery> out) {
  try {
    for (;;) {
      WsStream::Incoming in = co_await socket.read();
      if (in.kind == WsStream::Incoming::Kind::End) break;
      if (in.kind != WsStream::Incoming::Kind::Text) continue;
      Delivery d = SocketText{std::move(in.data)};
      if (!co_await out.send(std::move(d))) co_return;
    }
  } catch (const std::exception&) {
    // the connection ends as if the peer had gone
  }
  Delivery end = SocketEnded{};
  co_await out.send(std::move(end));
}

// A run's message as the editor gets it.
ServerMsg to_server_msg(RunMessage&& m) {
  return std::visit(
      [](auto&& v) -> ServerMsg {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, RunOutput>) {
          return ServerMsg::Output{std::move(v.text)};
        } else if constexpr (std::is_same_v<V, RunError>) {
          return ServerMsg::Error{std::move(v.text)};
        } else if constexpr (std::is_same_v<V, RunSummary>) {
          return std::move(v);
        } else {
          return ServerMsg::Done{v.exit_code};
        }
      },
      std::move(m));
}

asio::awaitable<void> pump_runs(ChannelReceiver<RunMessage> runs, ChannelSender<Delivery> out) {
  for (;;) {
    std::optional<RunMessage> m = co_await runs.recv();
    if (!m) co_return;
    Delivery d = FromRun{to_server_msg(std::move(*m))};
    if (!co_await out.send(std::move(d))) co_return;
  }
}

// Tells the session, again and again, that `rx` holds something, until
// the broadcast is closed and drained. A notice the session finds nothing
// for (it took the entry on an earlier one) is simply passed over.
template <class T>
asio::awaitable<void> pump_waiting(std::shared_ptr<BroadcastReceiver<T>> rx, ChannelSender<Delivery> out,
                                   Delivery notice) {
  while (co_await rx->ready()) {
    Delivery d = notice;
    if (!co_await out.send(std::move(d))) co_return;
  }
}

// The oldest entry `rx` still holds, if any: a receiver that fell behind
// has lost the ones before it.
template <class T>
std::optional<T> take_oldest(BroadcastReceiver<T>& rx) {
  BroadcastRecv<T> got = rx.try_recv();
  if (got.lagged()) got = rx.try_recv();
  if (!got.has_value()) return std::nullopt;
  return std::move(got.value);
}

struct RunSettings {
  std::uint32_t fps = 0;
  std::optional<fs::path> prologue;
};

// The frame rate and the prologue as configured now; the prologue joined to
// the current directory (the project), so an absolute one stays as it is.
RunSettings run_settings(const AppState& state) {
  RunSettings out;
  // One copy, so that the two always come from the same configuration.
  const ProjectConfig config = state.config();
  out.fps = config.fps;
  const std::optional<std::string>& prologue = config.prologue;
  if (prologue) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (!ec) out.prologue = cwd / *prologue;
  }
  return out;
}

std::string config_text(std::uint32_t fps) {
  ServerMsg m = ServerMsg::Config{fps};
  return m.serialize();
}

}  // namespace

asio::awaitable<void> handle_socket(WsStream socket, AppState state, RunPython run_python) {
  QM_INFO(kTarget, "WebSocket connection established");
  auto run_channel = channel<RunMessage>(kRunChannelCapacity, kRunChannelBytes, run_message_bytes);
  ChannelSender<RunMessage> msg_tx = std::move(run_channel.first);
  // No receiver until the first run subscribes one.
  std::optional<BroadcastSender<KillSignal>> kill_tx(std::in_place, kKillChannelCapacity);
  // Subscribed before the frame rate is read, so that a reload racing with
  // the start still reaches this connection.
  auto config_rx = std::make_shared<BroadcastReceiver<ProjectConfig>>(state.subscribe_configs());
  auto file_rx = std::make_shared<BroadcastReceiver<std::string>>(state.subscribe_file_changes());
  const std::uint32_t fps = state.config().fps;
  std::string first = config_text(fps);
  common::Status first_sent = co_await socket.send_text(std::move(first));
  if (!first_sent) {
    socket.close();
    co_return;
  }

  auto queue = channel<Delivery>(kDeliveryQueue);
  ChannelReceiver<Delivery> deliveries = std::move(queue.second);
  asio::co_spawn(socket.executor(), pump_socket(socket, queue.first), asio::detached);
  const asio::any_io_executor workers = Runtime::current().executor();
  JoinHandle runs = spawn_joinable(workers, pump_runs(std::move(run_channel.second), queue.first));
  JoinHandle configs = spawn_joinable(workers, pump_waiting(config_rx, queue.first, ConfigsWaiting{}));
  JoinHandle files = spawn_joinable(workers, pump_waiting(file_rx, queue.first, ChangedFilesWaiting{}));
  queue.first = ChannelSender<Delivery>();
  // Whatever way the session leaves, its tasks and its socket go with it.
  struct StopOnExit {
    WsStream& socket;
    const JoinHandle* tasks[3];
    ~StopOnExit() {
      for (const JoinHandle* t : tasks) t->cancel();
      socket.close();
    }
  } stop_on_exit{socket, {&runs, &configs, &files}};

  bool socket_ended = false;
  for (;;) {
    std::optional<Delivery> d = co_await deliveries.recv();
    if (!d || std::holds_alternative<SocketEnded>(*d)) {
      QM_INFO(kTarget, "WebSocket closed or errored - exiting handle_socket");
      socket_ended = true;
      break;
    }

    if (auto* t = std::get_if<SocketText>(&*d)) {
      // A message that does not read is dropped without a word.
      std::optional<ClientMsg> m = read_client_msg(t->text);
      if (!m) continue;
      if (m->is_terminate()) {
        QM_INFO(kTarget, "received Terminate request");
        kill_tx->send(KillSignal{});
        continue;
      }
      const ClientMsg::Run& run = *m->run();
      QM_INFO(kTarget, "received Run request", common::log::debug_field("path", run.path),
              field("is_debug", run.is_debug));
      // Reaches the runs of this connection that have not finished yet.
      const std::size_t killed_receivers = kill_tx->send(KillSignal{});
      QM_DEBUG(kTarget, "sent kill signal", field("killed_receivers", killed_receivers));
      // Subscribed only now, so the new run does not see the signal just
      // sent for the older ones, but does see any later one even if it
      // comes before the run listens.
      BroadcastReceiver<KillSignal> kill_rx = kill_tx->subscribe();
      RunSettings settings = run_settings(state);
      QM_DEBUG(kTarget, "subscribed new kill_rx, spawning run_python");
      spawn(run_python(run.path, std::move(settings.prologue), msg_tx, std::move(kill_rx),
                       state.animation_sink(), settings.fps, run.is_debug));
      continue;
    }

    std::string text;
    if (auto* r = std::get_if<FromRun>(&*d)) {
      QM_DEBUG(kTarget, "forwarding message to WebSocket", field("kind", r->msg.type()));
      text = r->msg.serialize();
    } else if (std::holds_alternative<ConfigsWaiting>(*d)) {
      std::optional<ProjectConfig> config = take_oldest(*config_rx);
      if (!config) continue;
      text = config_text(config->fps);
    } else if (std::holds_alternative<ChangedFilesWaiting>(*d)) {
      std::optional<std::string> path = take_oldest(*file_rx);
      if (!path) continue;
      ServerMsg m = ServerMsg::FileChanged{std::move(*path)};
      text = m.serialize();
    }
    common::Status sent = co_await socket.send_text(std::move(text));
    if (!sent) {
      QM_WARN(kTarget, "WebSocket send failed - exiting handle_socket");
      break;
    }
  }

  // Closing the kill channel stops this connection's runs that still wait
  // on their `python3`.
  kill_tx.reset();
  runs.cancel();
  configs.cancel();
  files.cancel();
  socket.close();
  // The socket's reader ends with its SocketEnded; what else arrives
  // meanwhile is dropped.
  while (!socket_ended) {
    std::optional<Delivery> d = co_await deliveries.recv();
    socket_ended = !d || std::holds_alternative<SocketEnded>(*d);
  }
  common::Status joined = co_await runs.join();
  joined = co_await configs.join();
  joined = co_await files.join();
}

}  // namespace server
