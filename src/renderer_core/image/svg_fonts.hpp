#pragma once
// The font database that text in SVG drawings is laid out with: a private
// fontconfig configuration with the system's configured font folders and
// every loaded font directory. It is never changed once a drawing may use
// it; loading new directories then builds a new one (`build_svg_font_db`),
// which drawings parsed from then on use.
//
// librsvg (in the SVG module, svg_drawing.hpp) lays text out through the
// calling thread's default Pango font map, which reads fontconfig: the
// database is installed on a thread's font map (`use_svg_fonts_on_this_thread`)
// before that thread parses or renders a drawing.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

typedef struct _FcConfig FcConfig;

namespace svg_renderer {
class Library;
}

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

  // Adds the ttf/ttc/otf/otc files (all lower or all upper case
  // extensions) found under each directory, in order; directories that do
  // not exist are ignored. Only while no drawing can use the database.
  void add_font_dirs(const std::vector<std::filesystem::path>& dirs);

 private:
  FcConfig* config_;
  std::size_t dir_fonts_ = 0;
};

// The system configuration (its generic families fixed as fontconfig
// configures them) plus the ttf/ttc/otf/otc files (all lower or all upper
// case extensions) found under each directory, in order. Directories that do
// not exist are ignored.
std::shared_ptr<const SvgFontDb> build_svg_font_db(const std::vector<std::filesystem::path>& dirs);

// A database as a fontconfig handle; null means fontconfig's process default.
using SvgFontConfig = std::shared_ptr<FcConfig>;

// Points the calling thread's Pango font map, through `library`, at `fonts`
// unless it already is.
void use_svg_fonts_on_this_thread(svg_renderer::Library& library, const SvgFontConfig& fonts);

}  // namespace renderer_core
