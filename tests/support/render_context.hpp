#pragma once
// The render context of a test or benchmark program: one per process, made
// at its first use and never destroyed (frames that a test started on other
// threads may still draw while the program exits). A test that needs one of
// its own (small budgets, a module that is missing) makes it.

#include "renderer_core/render_context.hpp"

namespace qm_test {

inline renderer_core::RenderContext& render_context() {
  static renderer_core::RenderContext* const render = new renderer_core::RenderContext();
  return *render;
}

// Its image cache.
inline renderer_core::ImageCache& image_cache() {
  return render_context().images();
}

}  // namespace qm_test
