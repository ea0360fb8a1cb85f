#pragma once
// Server-sent events: a 200 answer with the content type
// "text/event-stream" and "cache-control: no-cache" whose body is written
// event by event as a producer sends them, and ends when every copy of the
// producer's sender is gone.
//
//   auto [events, response] = http::event_stream();
//   server::spawn([events = std::move(events)]() mutable -> boost::asio::awaitable<void> {
//     events.send(R"({"type":"ffmpeg"})");   // "data: {...}\n\n"
//     co_return;                               // last sender gone: the stream ends
//   });
//   co_return std::move(response);
//
// Sending never waits and never fails to its caller: events queue without a
// limit until the connection takes them, and once the client has gone away
// they are dropped. The sender may be copied and used from any thread.

#include <string>
#include <string_view>
#include <utility>

#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/runtime/channel.hpp"

namespace server::http {

class EventStreamSender {
 public:
  explicit EventStreamSender(ChannelSender<std::string> chunks) : chunks_(std::move(chunks)) {}

  // One event carrying `data`: a "data: " line for each of its lines, then
  // an empty line. False when the client is gone (the event is dropped).
  bool send(std::string_view data);

  // True once the client is gone.
  [[nodiscard]] bool client_gone() const { return chunks_.is_closed(); }

 private:
  ChannelSender<std::string> chunks_;
};

// The event text as sent: "data: " + each line of `data` (lines end at CR,
// LF or CR LF) + "\n", then "\n".
std::string format_event(std::string_view data);

std::pair<EventStreamSender, Response> event_stream();

}  // namespace server::http
