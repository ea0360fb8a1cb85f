#include "server/http/event_stream.hpp"

namespace server::http {

std::string format_event(std::string_view data) {
  std::string out;
  out.reserve(data.size() + 8);
  // CR, LF and CR LF all end a line for the client: each starts a new
  // "data: " line, so no text can forge a field of its own.
  for (;;) {
    const std::size_t end = data.find_first_of("\r\n");
    out.append("data: ");
    out.append(data.substr(0, end));
    out.push_back('\n');
    if (end == std::string_view::npos) break;
    const bool crlf = data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n';
    data.remove_prefix(end + (crlf ? 2 : 1));
  }
  out.push_back('\n');
  return out;
}

bool EventStreamSender::send(std::string_view data) {
  return chunks_.send_now(format_event(data));
}

std::pair<EventStreamSender, Response> event_stream() {
  auto [tx, rx] = unbounded_channel<std::string>();
  Response res = Response::stream(200, "text/event-stream", std::move(rx));
  res.with_header("cache-control", "no-cache");
  return {EventStreamSender(std::move(tx)), std::move(res)};
}

}  // namespace server::http
