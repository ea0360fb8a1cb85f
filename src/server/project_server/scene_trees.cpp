/*
 * Serves the evaluated structure of the cached animation's frames as JSON. Each handler parses its
 * path and query, takes the current animation (404 "no animation" when there is none), and hands a
 * job that owns its own references to the render context and the animation to the blocking pool
 * through spawn_blocking. A failure goes to failure_response with the route's row and the
 * request's log fields. build_scene_trees writes its whole range into one string, checking the
 * stop reasons before each frame and the answer budget after each, under one RenderJob of the
 * render context.
 */
#include "server/project_server/scene_trees.hpp"

#include <memory>
#include <utility>

#include "common/json_writer.hpp"
#include "common/log.hpp"
#include "engine/animdef.hpp"
#include "engine/eval.hpp"
#include "engine/node_bounds.hpp"
#include "renderer_core/render_context.hpp"
#include "renderer_core/scene/scene_json.hpp"
#include "server/project_server/route_failure.hpp"
#include "server/runtime/blocking.hpp"

namespace server {

namespace {

// The same target that route_failure's warnings use; here it is used only for the debug line that
// marks the start of a range.
constexpr const char* kTarget = "server::service";

// The scene tree of frame `n` as `write_scene_json` writes it, a job of
// `render` of its own, or the evaluation's error.
common::Result<std::string> build_scene_tree(renderer_core::RenderContext& render,
                                             const engine::Animation& animation, std::uint32_t n,
                                             std::optional<std::uint32_t> scene) {
  // A scoped guard held for the whole call, so an early return through QM_TRY still ends the job
  // it began.
  const renderer_core::RenderJob render_job(render);
  QM_TRY(renderer_core::RenderScene built,
         engine::build_scene(render, animation, n, preview_scene_index(scene)));
  return renderer_core::scene_json(built);
}

// The JSON object {"<node id>":{"x":…,"y":…,"width":…,"height":…},…}; each
// value a 32-bit float in its shortest form, null when not finite.
std::string node_bounds_json(renderer_core::RenderContext& render, const engine::Animation& animation,
                             std::uint32_t frame, std::optional<std::uint32_t> scene) {
  const engine::NodeBoundsMap bounds =
      engine::all_node_bounds(render, animation, frame, preview_scene_index(scene));
  std::string out;
  // Only a size hint of 64 bytes a node plus the two braces; the string still grows if the guess
  // is short.
  out.reserve(bounds.size() * 64 + 2);
  common::JsonWriter w(out);
  w.begin_object();
  for (const auto& [id, box] : bounds) {
    // JSON keys are strings, so node 7 becomes the key "7".
    w.key(std::to_string(id))
        .begin_object()
        .key("x")
        .value_f32(box.x)
        .key("y")
        .value_f32(box.y)
        .key("width")
        .value_f32(box.width)
        .key("height")
        .value_f32(box.height)
        .end_object();
  }
  w.end_object();
  return out;
}

}  // namespace

common::Result<std::string> build_scene_trees(renderer_core::RenderContext& render,
                                              const engine::Animation& animation, std::uint32_t from,
                                              std::uint32_t to, std::optional<std::uint32_t> scene,
                                              const RangeLimits& limits) {
  // One job for the whole range, not one per frame; each early return below still ends it when the
  // guard is destroyed.
  const renderer_core::RenderJob render_job(render);
  std::string out;
  common::JsonWriter w(out);
  w.begin_array();
  // n is 64-bit so that to = 4294967295 still ends: with a 32-bit n, n <= to would always hold and
  // ++n would wrap to 0. For from = to = 4294967295 the loop runs once, then n is 4294967296 > to.
  for (std::uint64_t n = from; n <= to; ++n) {
    // Checked before every frame, the first included, so a flag that is already set answers with
    // its reason without evaluating anything.
    if (const std::optional<std::string_view> stop = range_stop_reason(limits))
      return common::Error(std::string(*stop));
    QM_TRY(renderer_core::RenderScene built,
           engine::build_scene(render, animation, static_cast<std::uint32_t>(n), preview_scene_index(scene)));
    // The scene is written straight into the same writer, giving {"n":N,"scene":{…}} with no
    // intermediate string.
    w.begin_object().field("n", static_cast<std::uint32_t>(n)).key("scene");
    renderer_core::write_scene_json(built, w);
    w.end_object();
    // The closing bracket still to come counts too.
    if (out.size() + 1 > limits.answer_bytes) return common::Error(answer_budget_error(limits.answer_bytes));
  }
  // This is the byte the budget check kept room for.
  w.end_array();
  return out;
}

boost::asio::awaitable<http::Response> scene_tree_handler(AppState state, http::Request& req) {
  QM_CO_TRY(std::uint32_t n, http::path_param<std::uint32_t>(req, "n"));
  QM_CO_TRY(SceneTreeQuery query, http::query<SceneTreeQuery>(req));
  // The job below holds this reference, so the animation stays alive for as long as the evaluation
  // runs.
  std::shared_ptr<const engine::Animation> animation = state.animation();
  if (!animation) co_return http::Response::text(404, "no animation");

  auto job = [render = state.render(), animation = std::move(animation), n, scene = query.scene] {
    return build_scene_tree(*render, *animation, n, scene);
  };
  // The coroutine is suspended while a pool thread runs the job; the result is either the tree or
  // the evaluation's or job's error.
  common::Result<std::string> tree = co_await spawn_blocking(std::move(job));
  if (!tree) {
    // The frame and the error go into the warning only when the scene_tree row asks for the
    // request's fields, which it does for an evaluation error and not for a job that ended
    // abnormally.
    co_return failure_response(
        FailingRoute::scene_tree, tree.error(),
        {common::log::field("frame", n), common::log::debug_field("error", tree.error().message)});
  }
  co_return http::Response::json(200, std::move(tree).value());
}

boost::asio::awaitable<http::Response> scene_trees_handler(AppState state, http::Request& req) {
  QM_CO_TRY(SceneTreesQuery query, http::query<SceneTreesQuery>(req));
  std::shared_ptr<const engine::Animation> animation = state.animation();
  if (!animation) co_return http::Response::text(404, "no animation");
  // to is inclusive, so from == to is a single frame; a reversed range is refused before any job
  // starts.
  if (query.to < query.from) co_return http::Response::text(400, "invalid range");
  QM_DEBUG(kTarget, "scene tree range started", common::log::field("from", query.from),
           common::log::field("to", query.to));

  // build_scene_trees receives only the get() pointers of the flags; the copies captured here keep
  // them valid while the job runs.
  auto job = [render = state.render(), animation = std::move(animation), query,
              cancel = state.range_cancel_flag(), client_gone = req.client_gone,
              budget = state.range_answer_bytes()] {
    return build_scene_trees(
        *render, *animation, query.from, query.to, query.scene,
        {.cancel = cancel.get(), .client_gone = client_gone.get(), .answer_bytes = budget});
  };
  common::Result<std::string> trees = co_await spawn_blocking(std::move(job));
  if (!trees) {
    co_return failure_response(FailingRoute::scene_trees, trees.error(),
                               {common::log::field("from", query.from), common::log::field("to", query.to),
                                common::log::debug_field("error", trees.error().message)});
  }
  co_return http::Response::json(200, std::move(trees).value());
}

boost::asio::awaitable<http::Response> node_bounds_handler(AppState state, http::Request& req) {
  QM_CO_TRY(NodeBoundsQuery query, http::query<NodeBoundsQuery>(req));
  std::shared_ptr<const engine::Animation> animation = state.animation();
  if (!animation) co_return http::Response::text(404, "no animation");

  // node_bounds_json returns no error of its own, so the only failure left is the job's, which the
  // node_bounds row answers with "build failed".
  auto job = [render = state.render(), animation = std::move(animation), query] {
    return node_bounds_json(*render, *animation, query.frame, query.scene);
  };
  common::Result<std::string> bounds = co_await spawn_blocking(std::move(job));
  if (!bounds) co_return failure_response(FailingRoute::node_bounds, bounds.error());
  co_return http::Response::json(200, std::move(bounds).value());
}

}  // namespace server
