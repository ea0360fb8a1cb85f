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
  // The message's place in the run channel's bounds, until it is sent.
  ChannelHold<RunMessage> hold;
};
struct ConfigsWaiting {};
struct ChangedFilesWaiting {};
using Delivery = std::variant<SocketText, SocketEnded, FromRun, ConfigsWaiting, ChangedFilesWaiting>;

// The four sources feed one queue of a single place, each through a task
// of its own. The session takes whatever arrives first, so no source has
// priority over another, and a session busy sending holds back every
// source: runs wait for room in their channel (64 messages, 64 MiB, which
// count a message until it has been sent, wherever it is), and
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
    std::optional<Held<RunMessage>> m = co_await runs.recv_held();
    if (!m) co_return;
    Delivery d = FromRun{to_server_msg(std::move(m->value)), std::move(m->hold)};
    if (!co_await out.send(std::move(d))) co_return;
  }
}

// Tells the session, again and again, that `rx` holds something, until
// the broadcast is closed and drained. A notice the session finds nothing
// for (it took the entry on an earlier one) is simply passed over.
template <class Notice, class T>
asio::awaitable<void> pump_waiting(std::shared_ptr<BroadcastReceiver<T>> rx, ChannelSender<Delivery> out) {
  while (co_await rx->ready()) {
    Delivery d = Notice{};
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

// What one connection holds while it lasts: where its runs send, the kill
// channel of its runs (no receiver until the first run subscribes one;
// reset when the session ends) and its places in the two broadcasts.
struct Session {
  AppState state;
  RunPython run_python;
  ChannelSender<RunMessage> msg_tx;
  std::optional<BroadcastSender<KillSignal>> kill_tx;
  std::shared_ptr<BroadcastReceiver<ProjectConfig>> config_rx;
  std::shared_ptr<BroadcastReceiver<std::string>> file_rx;
};

// The tasks that feed the session's queue besides the socket's reader.
struct Feeders {
  JoinHandle runs;
  JoinHandle configs;
  JoinHandle files;

  void cancel() const {
    runs.cancel();
    configs.cancel();
    files.cancel();
  }
  asio::awaitable<void> join() const {
    common::Status joined = co_await runs.join();
    joined = co_await configs.join();
    joined = co_await files.join();
  }
};

// A client's text: a terminate stops the connection's runs; a run stops
// them too and starts the new one. A message that does not read is
// dropped without a word.
void on_client_text(Session& session, const std::string& text) {
  std::optional<ClientMsg> m = read_client_msg(text);
  if (!m) return;
  if (m->is_terminate()) {
    QM_INFO(kTarget, "received Terminate request");
    session.kill_tx->send(KillSignal{});
    return;
  }
  const ClientMsg::Run& run = *m->run();
  QM_INFO(kTarget, "received Run request", common::log::debug_field("path", run.path),
          field("is_debug", run.is_debug));
  // Reaches the runs of this connection that have not finished yet.
  const std::size_t killed_receivers = session.kill_tx->send(KillSignal{});
  QM_DEBUG(kTarget, "sent kill signal", field("killed_receivers", killed_receivers));
  // Subscribed only now, so the new run does not see the signal just sent
  // for the older ones, but does see any later one even if it comes before
  // the run listens.
  BroadcastReceiver<KillSignal> kill_rx = session.kill_tx->subscribe();
  RunSettings settings = run_settings(session.state);
  QM_DEBUG(kTarget, "subscribed new kill_rx, spawning run_python");
  spawn(session.run_python(run.path, std::move(settings.prologue), session.msg_tx, std::move(kill_rx),
                           session.state.animation_sink(), settings.fps, run.is_debug));
}

// The text for the editor of a run's message or of a broadcast's entry;
// none when the broadcast's notice finds nothing left to take.
std::optional<std::string> outgoing_text(Session& session, Delivery& d) {
  if (auto* r = std::get_if<FromRun>(&d)) {
    QM_DEBUG(kTarget, "forwarding message to WebSocket", field("kind", r->msg.type()));
    // Only its text is kept while it is sent (its hold stays in `d`).
    const ServerMsg sent = std::move(r->msg);
    return sent.serialize();
  }
  if (std::holds_alternative<ConfigsWaiting>(d)) {
    std::optional<ProjectConfig> config = take_oldest(*session.config_rx);
    if (!config) return std::nullopt;
    return config_text(config->fps);
  }
  std::optional<std::string> path = take_oldest(*session.file_rx);
  if (!path) return std::nullopt;
  ServerMsg m = ServerMsg::FileChanged{std::move(*path)};
  return m.serialize();
}

// Takes deliveries until the socket ends or a send fails; true when the
// socket's reader has delivered its SocketEnded.
asio::awaitable<bool> serve_deliveries(Session& session, WsStream& socket,
                                       ChannelReceiver<Delivery>& deliveries) {
  for (;;) {
    std::optional<Delivery> d = co_await deliveries.recv();
    if (!d || std::holds_alternative<SocketEnded>(*d)) {
      QM_INFO(kTarget, "WebSocket closed or errored - exiting handle_socket");
      co_return true;
    }
    if (auto* t = std::get_if<SocketText>(&*d)) {
      on_client_text(session, t->text);
      continue;
    }
    std::optional<std::string> text = outgoing_text(session, *d);
    if (!text) continue;
    common::Status sent = co_await socket.send_text(std::move(*text));
    if (!sent) {
      QM_WARN(kTarget, "WebSocket send failed - exiting handle_socket");
      co_return false;
    }
  }
}

}  // namespace

asio::awaitable<void> handle_socket(WsStream socket, AppState state, RunPython run_python) {
  QM_INFO(kTarget, "WebSocket connection established");
  auto run_channel = channel<RunMessage>(kRunChannelCapacity, kRunChannelBytes, run_message_bytes);
  // Subscribed before the frame rate is read, so that a reload racing with
  // the start still reaches this connection.
  Session session{
      .state = state,
      .run_python = run_python,
      .msg_tx = std::move(run_channel.first),
      .kill_tx = std::optional<BroadcastSender<KillSignal>>(std::in_place, kKillChannelCapacity),
      .config_rx = std::make_shared<BroadcastReceiver<ProjectConfig>>(state.subscribe_configs()),
      .file_rx = std::make_shared<BroadcastReceiver<std::string>>(state.subscribe_file_changes()),
  };
  std::string first = config_text(state.config().fps);
  common::Status first_sent = co_await socket.send_text(std::move(first));
  if (!first_sent) {
    socket.close();
    co_return;
  }

  auto queue = channel<Delivery>(kDeliveryQueue);
  ChannelReceiver<Delivery> deliveries = std::move(queue.second);
  asio::co_spawn(socket.executor(), pump_socket(socket, queue.first), asio::detached);
  const asio::any_io_executor workers = Runtime::current().executor();
  const Feeders feeders{
      .runs = spawn_joinable(workers, pump_runs(std::move(run_channel.second), queue.first)),
      .configs = spawn_joinable(workers, pump_waiting<ConfigsWaiting>(session.config_rx, queue.first)),
      .files = spawn_joinable(workers, pump_waiting<ChangedFilesWaiting>(session.file_rx, queue.first)),
  };
  queue.first = ChannelSender<Delivery>();
  // Whatever way the session leaves, its tasks and its socket go with it.
  struct StopOnExit {
    WsStream& socket;
    const Feeders& feeders;
    ~StopOnExit() {
      feeders.cancel();
      socket.close();
    }
  } stop_on_exit{socket, feeders};

  bool socket_ended = co_await serve_deliveries(session, socket, deliveries);

  // Closing the kill channel stops this connection's runs that still wait
  // on their `python3`.
  session.kill_tx.reset();
  feeders.cancel();
  socket.close();
  // The socket's reader ends with its SocketEnded; what else arrives
  // meanwhile is dropped.
  while (!socket_ended) {
    std::optional<Delivery> d = co_await deliveries.recv();
    socket_ended = !d || std::holds_alternative<SocketEnded>(*d);
  }
  co_await feeders.join();
}

}  // namespace server
