/*
 * Turns patterns into segment lists when routes are registered, and answers requests by walking
 * the routes in registration order. dispatch tests each route's segments against the path and
 * picks the first route whose method fits. It then either falls back, refuses with 405, lets the
 * guard answer, or runs the handler, in that order; it is const and only reads the table.
 */
#include "server/http/router.hpp"

#include <utility>

namespace server::http {

namespace {

// Method::Other gives an empty string, which allow_header skips, because finding an empty string
// always hits at 0.
std::string_view method_name(Method m) {
  switch (m) {
    case Method::Get:
      return "GET";
    case Method::Head:
      return "HEAD";
    case Method::Post:
      return "POST";
    case Method::Put:
      return "PUT";
    case Method::Delete:
      return "DELETE";
    case Method::Patch:
      return "PATCH";
    case Method::Options:
      return "OPTIONS";
    case Method::Other:
      break;
  }
  return "";
}

boost::asio::awaitable<Response> not_found(Request&) {
  co_return Response::empty(404);
}

}  // namespace

Router::Router() : fallback_(not_found) {}

Router& Router::route(Method method, std::string_view pattern, Handler handler) {
  Route r{method, {}, std::move(handler)};
  // "/a/{b}/" → "a", {b}, "" (the empty last segment stands for the slash).
  std::string_view rest = pattern.substr(pattern.starts_with('/') ? 1 : 0);
  // A pattern "/" yields one empty literal segment, which only the path "/" matches; "{}" yields a
  // parameter with an empty name.
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') {
      r.segments.push_back({std::string(seg.substr(1, seg.size() - 2)), true});
    } else {
      r.segments.push_back({std::string(seg), false});
    }
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  routes_.push_back(std::move(r));
  return *this;
}

Router& Router::guard(Guard guard) {
  guard_ = std::move(guard);
  return *this;
}

Router& Router::fallback(Fallback fallback) {
  fallback_ = std::move(fallback);
  return *this;
}

bool Router::matches(const Route& route, std::string_view path, Request* req) {
  if (!path.starts_with('/')) return false;
  std::string_view rest = path.substr(1);
  std::vector<std::pair<std::string_view, std::string>> params;
  for (std::size_t i = 0; i < route.segments.size(); ++i) {
    const std::size_t slash = rest.find('/');
    const bool last = i + 1 == route.segments.size();
    // Every segment but the last must end in a slash and the last must not, so the path has as
    // many segments as the pattern: "/items/{n}" refuses "/items/3/x" at i = 1.
    if (last != (slash == std::string_view::npos)) return false;
    const std::string_view seg = rest.substr(0, slash);
    const Segment& want = route.segments[i];
    if (want.param) {
      if (seg.empty()) return false;
      if (req) params.emplace_back(want.text, std::string(seg));
    } else if (seg != want.text) {
      return false;
    }
    if (!last) rest = rest.substr(slash + 1);
  }
  // Params are written only after the whole pattern matched, so a failed match leaves the request
  // untouched.
  if (req) req->params = std::move(params);
  return true;
}

std::string Router::allow_header(const std::vector<const Route*>& same_path) {
  std::string allow;
  auto add = [&](std::string_view name) {
    if (allow.find(name) != std::string::npos) return;
    if (!allow.empty()) allow.push_back(',');
    allow.append(name);
  };
  for (const Route* r : same_path) {
    add(method_name(r->method));
    // Example: a GET route and a PUT route on one path give "GET,HEAD,PUT".
    if (r->method == Method::Get) add("HEAD");
  }
  return allow;
}

boost::asio::awaitable<Response> Router::dispatch(Request& req) const {
  const std::string_view path = req.path();
  const Route* chosen = nullptr;
  bool known_path = false;
  for (const Route& r : routes_) {
    // No request here, so params are filled once, for the chosen route only.
    if (!matches(r, path, nullptr)) continue;
    known_path = true;
    if (r.method == req.method || (r.method == Method::Get && req.method == Method::Head)) {
      chosen = &r;
      break;
    }
  }
  if (!known_path) co_return co_await fallback_(req);
  // The path is known but no route fits the method, so a second pass collects every route on this
  // path for the Allow list.
  if (!chosen) {
    std::vector<const Route*> same_path;
    for (const Route& r : routes_) {
      if (matches(r, path, nullptr)) same_path.push_back(&r);
    }
    Response refused = Response::empty(405);
    refused.with_header("allow", allow_header(same_path));
    co_return std::move(refused);
  }
  // Cannot fail, since the first pass matched this route; the call only fills the request's params
  // before the guard and handler see them.
  matches(*chosen, path, &req);
  if (guard_) {
    if (std::optional<Response> answered = guard_(req)) co_return std::move(*answered);
  }
  co_return co_await chosen->handler(req);
}

}  // namespace server::http
