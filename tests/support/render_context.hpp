#pragma once
// The render context of a test or benchmark program: one per process, made
// at its first use and never destroyed (frames that a test started on other
// threads may still draw while the program exits). A test that needs one of
// its own (small budgets, a module that is missing) makes it.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "renderer_core/image/image_cache.hpp"
#include "renderer_core/render_context.hpp"

namespace qm_test {

inline renderer_core::RenderContext& render_context() {
  static renderer_core::RenderContext* const render = new renderer_core::RenderContext();
  return *render;
}

// The options of a context whose modules cannot be had: this build made
// them elsewhere, and none is beside the test program.
inline renderer_core::RenderOptions without_modules() {
  return {.budgets = {},
          .svg_module = "/nonexistent/quillmote-svg.so",
          .syntax_module = "/nonexistent/quillmote-syntax.so"};
}

// Its fonts (renderer_core/font_resources.hpp for what they offer: this
// header leaves the text room out of the tests that draw no text).
inline renderer_core::FontResources& fonts() {
  return render_context().fonts();
}

// Its image cache.
inline renderer_core::ImageCache& image_cache() {
  return render_context().images();
}

// The value of a use that has its modules (this program's context has
// them); the program ends with the error otherwise.
template <class T>
T had(common::Result<T> result) {
  if (!result) {
    std::fprintf(stderr, "unexpected failure: %s\n", result.error().message.c_str());
    std::abort();
  }
  return std::move(result).value();
}

// The syntax repository of the context's highlighting module.
inline renderer_core::SyntaxRepository* syntax_repository() {
  return had(render_context().syntax());
}

// The cache's answers for `path`.
inline renderer_core::ImageRef load_image(std::string_view path) {
  return had(image_cache().load(path));
}
inline std::optional<std::pair<float, float>> image_size(std::string_view path) {
  return had(image_cache().size(path));
}
inline std::shared_ptr<const renderer_core::LayerNames> image_layer_names(std::string_view path) {
  return had(image_cache().layer_names(path));
}

}  // namespace qm_test
