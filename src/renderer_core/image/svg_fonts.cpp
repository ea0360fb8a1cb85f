#include "renderer_core/image/svg_fonts.hpp"

#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include "renderer_core/resources.hpp"

namespace renderer_core {

SvgFontConfig current_svg_font_config() {
  // The rendering resources' current database (a fatal error before
  // Resources::init); a later font-directory load builds a new one, which
  // drawings parsed from then on use.
  return svg_font_fc_config();
}

void use_svg_fonts_on_this_thread(const SvgFontConfig& fonts) {
  // Holding the reference keeps the configuration alive for as long as this
  // thread's font map may use it.
  thread_local SvgFontConfig t_fonts;
  thread_local bool t_installed = false;
  if (t_installed && t_fonts.get() == fonts.get()) return;
  if (!t_installed && !fonts) return;  // the map starts on the default configuration
  PangoFontMap* map = pango_cairo_font_map_get_default();
  if (!PANGO_IS_FC_FONT_MAP(map)) return;
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), fonts.get());
  t_fonts = fonts;
  t_installed = true;
}

}  // namespace renderer_core
