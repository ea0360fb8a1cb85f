#pragma once
// GET /tree/{n}, GET /trees and GET /node-bounds: the evaluated structure of
// frames of the cached animation, the scene trees (each frame's scene as
// write_scene_json writes it) and the boxes of its nodes. Frames are
// addressed as by the frame previews (frame_previews.hpp). GET /trees
// evaluates its range one frame after another on one blocking thread and
// stops at the cancel flag, which it reads but never clears: once POST
// /cancel-frames has set it, every GET /trees answers 500 "cancelled" until
// a GET /frames clears it. It stops as well when its client has gone, and
// fails when its answer would pass the range budget (AppState::range_answer_bytes).
// All evaluation runs on the blocking pool, never on an I/O thread.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "common/result.hpp"
#include "engine/animation_fwd.hpp"
#include "server/http/extract.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/project_server/app_state.hpp"
#include "server/project_server/frame_previews.hpp"

namespace server {

struct SceneTreeQuery {
  std::optional<std::uint32_t> scene;
  static constexpr auto query_fields() { return std::tuple{http::field("scene", &SceneTreeQuery::scene)}; }
};

struct SceneTreesQuery {
  std::uint32_t from = 0;
  std::uint32_t to = 0;  // inclusive
  std::optional<std::uint32_t> scene;
  static constexpr auto query_fields() {
    using Q = SceneTreesQuery;
    return std::tuple{http::field("from", &Q::from), http::field("to", &Q::to),
                      http::field("scene", &Q::scene)};
  }
};

struct NodeBoundsQuery {
  std::uint32_t frame = 0;
  std::optional<std::uint32_t> scene;
  static constexpr auto query_fields() {
    using Q = NodeBoundsQuery;
    return std::tuple{http::field("frame", &Q::frame), http::field("scene", &Q::scene)};
  }
};

// The compact JSON array [{"n":…,"scene":{…}},…] of the scene trees of the
// frames `from` … `to` in order, or the first error: an evaluation's;
// "cancelled" when the cancel flag is set before a frame; "the client has
// gone" when that flag is; `answer_budget_error` once the answer would pass
// `limits.answer_bytes`. Nothing partial is returned. One job of `render`:
// begun once before and ended once after, whatever the outcome.
common::Result<std::string> build_scene_trees(renderer_core::RenderContext& render,
                                              const engine::Animation& animation, std::uint32_t from,
                                              std::uint32_t to, std::optional<std::uint32_t> scene,
                                              const RangeLimits& limits);

// 200 JSON; 404 "no animation"; 500 with the evaluation's error.
boost::asio::awaitable<http::Response> scene_tree_handler(AppState state, http::Request& req);
// 200 JSON; 404 "no animation"; 400 "invalid range"; 500 with the
// evaluation's error or "cancelled"; 500 "build failed" when the job ends
// abnormally. A range that starts is logged at debug level ("scene tree
// range started").
boost::asio::awaitable<http::Response> scene_trees_handler(AppState state, http::Request& req);
// 200 JSON; 404 "no animation".
boost::asio::awaitable<http::Response> node_bounds_handler(AppState state, http::Request& req);

}  // namespace server
