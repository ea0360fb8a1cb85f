/*
 * Builds the SVG font database from fontconfig's system configuration plus the font files found
 * under each given directory; the returned SvgFontDb owns that configuration and destroys it.
 */
#include "renderer_core/image/svg_font_db.hpp"

#include <fontconfig/fontconfig.h>
#include <sys/stat.h>

#include "renderer_core/text/font_dirs.hpp"

namespace renderer_core {

SvgFontDb::~SvgFontDb() {
  if (config_) FcConfigDestroy(config_);
}

std::shared_ptr<const SvgFontDb> build_svg_font_db(const std::vector<std::filesystem::path>& dirs) {
  FcConfig* config = FcInitLoadConfigAndFonts();
  auto db = std::shared_ptr<SvgFontDb>(new SvgFontDb(config));
  // When fontconfig cannot load its configuration, a database still comes back, with a null
  // configuration and no directory fonts.
  if (!config) return db;
  for (const auto& dir : dirs) {
    for (const auto& file : walk_font_dir(dir)) {
      if (!is_svg_font_file(file)) continue;
      // Only regular files: fontconfig would block forever opening a FIFO.
      struct stat st {};
      if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str()))) ++db->dir_fonts_;
    }
  }
  return db;
}

}  // namespace renderer_core
