#pragma once
// The font database that text in SVG drawings is laid out with: a private
// fontconfig configuration, never changed once built. librsvg lays text out
// through the calling thread's default Pango font map, so the database is
// installed on a thread's font map before that thread renders a drawing.

#include <fontconfig/fontconfig.h>

#include <memory>

namespace renderer_core {

// Null means fontconfig's process default.
using SvgFontConfig = std::shared_ptr<FcConfig>;

// The database to parse drawings with now (the one place that asks the
// rendering resources for it). A fatal error before `Resources::init`.
SvgFontConfig current_svg_font_config();

// Points the calling thread's Pango font map at `fonts` unless it already is.
void use_svg_fonts_on_this_thread(const SvgFontConfig& fonts);

}  // namespace renderer_core
