// One frame of an animation to the scene the back ends draw.

#include "common/log.hpp"
#include "engine/eval.hpp"
#include "engine/eval_context.hpp"
#include "renderer_core/render_context.hpp"

namespace engine {

common::Result<renderer_core::RenderScene> build_scene(renderer_core::RenderContext& render,
                                                       const Animation& animation, std::uint32_t frame,
                                                       std::optional<std::size_t> scene_index,
                                                       MissingModule missing, MissedModule* missed) {
  const Animation::SceneAt at = animation.scene_at(frame, scene_index);
  const AnimationScene& scene = *at.scene;
  const renderer_core::RenderFrame frame_open(render);
  EvalContext ctx(scene, at.frame, render, missing, missed);
  QM_SPAN(span, common::log::Level::Debug, "engine::eval", "frame", common::log::field("frame", at.frame));

  renderer_core::RenderScene out;
  QM_TRY(out.fill_color, ctx.eval_guarded(scene.def.fill_color));
  out.children.reserve(scene.def.children.size());
  for (NodeId id : scene.def.children) {
    // The look-up comes first: a missing root fails at every frame, also
    // where it would be hidden.
    QM_TRY(const Node* node, ctx.node(id));
    if (!ctx.visible(*node)) continue;
    QM_TRY_VOID(ctx.eval_node_into(*node, out.children.emplace_back()));
  }
  // After the nodes: expressions that need the scene size during node
  // evaluation ask for it themselves (`EvalContext::scene_width`).
  QM_TRY(out.width, ctx.scene_width());
  QM_TRY(out.height, ctx.scene_height());
  return out;
}

}  // namespace engine
