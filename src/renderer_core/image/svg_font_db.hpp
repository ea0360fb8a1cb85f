#pragma once
// The SVG renderer's font database: a private fontconfig configuration with
// the system's configured font folders and every loaded font directory. It is
// never changed once built; loading new directories builds a new one.
//
// librsvg lays out SVG text through Pango, whose font map reads fontconfig:
// before parsing or rendering an SVG, point the thread's font map at
// `fc_config()` (pango_fc_font_map_set_config).

#include <filesystem>
#include <memory>
#include <vector>

typedef struct _FcConfig FcConfig;

namespace renderer_core {

class SvgFontDb {
 public:
  explicit SvgFontDb(FcConfig* config) : config_(config) {}
  SvgFontDb(const SvgFontDb&) = delete;
  SvgFontDb& operator=(const SvgFontDb&) = delete;
  ~SvgFontDb();

  FcConfig* fc_config() const { return config_; }
  // Number of font files added from font directories (for diagnostics).
  std::size_t dir_font_count() const { return dir_fonts_; }

 private:
  friend std::shared_ptr<const SvgFontDb> build_svg_font_db(const std::vector<std::filesystem::path>&);
  FcConfig* config_;
  std::size_t dir_fonts_ = 0;
};

// The system configuration (its generic families fixed as fontconfig
// configures them) plus the ttf/ttc/otf/otc files (all lower or all upper
// case extensions) found under each directory, in order. Directories that do
// not exist are ignored.
std::shared_ptr<const SvgFontDb> build_svg_font_db(const std::vector<std::filesystem::path>& dirs);

}  // namespace renderer_core
