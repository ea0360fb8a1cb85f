#include "server/render/render_resources.hpp"

#include <algorithm>
#include <string>

#include "engine/frame_use.hpp"
#include "renderer_core/font_resources.hpp"
#include "renderer_core/highlight/highlight.hpp"
#include "renderer_core/image/image_cache.hpp"
#include "renderer_core/render_context.hpp"

namespace server {

namespace {

constexpr std::size_t kPictureThreads = 4;

}  // namespace

RenderWarmup::RenderWarmup(renderer_core::RenderContext& render, const engine::Animation& animation,
                           std::uint32_t first_frame) {
  engine::FrameUse use = engine::frame_use(animation, first_frame);
  // A thread that cannot be started leaves its work to the frames. Each has
  // the frames' stack: it does what they would have done.
  auto start = [&](auto work) {
    auto t = platform::start_thread(
        "render-warmup", {.stack_size = platform::kEvalStackSize, .frame_heap = true}, std::move(work));
    if (t) threads_.push_back(std::move(*t));
  };
  // Highlighting first: it takes longest to prepare (the syntax module and
  // its Qt, the repository, the definitions), and its library load must not
  // queue behind the SVG module's for the dynamic loader's lock.
  if (!use.languages.empty()) {
    start([&render, languages = std::move(use.languages)] {
      renderer_core::SyntaxRepository* repository = render.try_syntax();
      if (!repository) return;
      for (const std::string& language : languages)
        renderer_core::prepare_highlighting(*repository, language);
    });
  }
  if (use.text) start([&fonts = render.fonts()] { fonts.prepare(); });
  // The pictures side by side, a few threads at most. A frame that asks for
  // a picture while it is decoded here waits for this decode (the image
  // cache's single flight) instead of repeating it.
  const std::size_t picture_threads = std::min(kPictureThreads, use.images.size());
  for (std::size_t t = 0; t < picture_threads; ++t) {
    std::vector<std::string> paths;
    for (std::size_t i = t; i < use.images.size(); i += picture_threads) paths.push_back(use.images[i]);
    start([&images = render.images(), paths = std::move(paths)] {
      for (const std::string& path : paths) images.prefetch(path);
    });
  }
}

RenderWarmup::~RenderWarmup() {
  for (platform::Thread& t : threads_) t.join();
}

void load_command_fonts(renderer_core::RenderContext& render,
                        const std::vector<std::filesystem::path>& font_dirs,
                        const std::vector<FontAlias>& font_aliases) {
  if (!font_dirs.empty()) render.fonts().load_dirs(font_dirs);
  if (!font_aliases.empty()) render.fonts().apply_aliases(font_aliases);
}

}  // namespace server
