#include "server/render/render_resources.hpp"

#include <string>

#include "engine/frame_use.hpp"
#include "renderer_core/highlight/highlight.hpp"
#include "renderer_core/image/image_cache.hpp"
#include "renderer_core/image/svg_drawing.hpp"
#include "renderer_core/resources.hpp"
#include "renderer_core/text/glyph_cache.hpp"

namespace server {

RenderWarmup::RenderWarmup(const engine::Animation& animation, std::uint32_t first_frame) {
  engine::FrameUse use = engine::frame_use(animation, first_frame);
  // A thread that cannot be started leaves its work to the frames.
  auto start = [&](auto work) {
    if (auto t = platform::start_thread("render-warmup", std::move(work))) threads_.push_back(std::move(*t));
  };
  if (use.text) start([] { renderer_core::Resources::get().prepare_fonts(); });
  if (use.svg) start([] { (void)renderer_core::svg_library(); });
  if (!use.languages.empty()) {
    start([languages = std::move(use.languages)] {
      for (const std::string& language : languages) renderer_core::prepare_highlighting(language);
    });
  }
}

RenderWarmup::~RenderWarmup() {
  for (platform::Thread& t : threads_) t.join();
}

void load_command_fonts(const std::vector<std::filesystem::path>& font_dirs,
                        const std::vector<FontAlias>& font_aliases) {
  if (!font_dirs.empty()) renderer_core::load_font_dirs(font_dirs);
  if (!font_aliases.empty()) renderer_core::apply_font_aliases(font_aliases);
}

void clear_render_image_cache() {
  renderer_core::clear_image_cache();
}

void prune_render_layout_cache() {
  renderer_core::prune_glyph_cache();
}

}  // namespace server
