#include "renderer_core/image/svg_fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <sys/stat.h>

#include "renderer_core/image/svg_drawing.hpp"
#include "renderer_core/text/font_dirs.hpp"
#include "svg_renderer/svg_renderer.hpp"

namespace renderer_core {

SvgFontDb::~SvgFontDb() {
  if (config_) FcConfigDestroy(config_);
}

void SvgFontDb::add_font_dirs(const std::vector<std::filesystem::path>& dirs) {
  if (!config_) return;
  for (const auto& dir : dirs) {
    for (const auto& file : walk_font_dir(dir)) {
      if (!is_svg_font_file(file)) continue;
      // Only regular files: fontconfig would block forever opening a FIFO.
      struct stat st {};
      if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (FcConfigAppFontAddFile(config_, reinterpret_cast<const FcChar8*>(file.c_str()))) ++dir_fonts_;
    }
  }
}

std::shared_ptr<const SvgFontDb> build_svg_font_db(const std::vector<std::filesystem::path>& dirs) {
  auto db = std::make_shared<SvgFontDb>(FcInitLoadConfigAndFonts());
  db->add_font_dirs(dirs);
  return db;
}

void use_svg_fonts_on_this_thread(svg_renderer::Library& library, const SvgFontConfig& fonts) {
  // Holding the reference keeps the configuration alive for as long as this
  // thread's font map may use it.
  thread_local SvgFontConfig t_fonts;
  thread_local bool t_installed = false;
  if (t_installed && t_fonts.get() == fonts.get()) return;
  if (!t_installed && !fonts) return;  // the map starts on the default configuration
  if (!library.use_fonts_on_this_thread(fonts.get())) return;
  t_fonts = fonts;
  t_installed = true;
}

}  // namespace renderer_core
