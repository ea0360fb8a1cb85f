#pragma once
// CSS colour text (CSS Color Module Level 4) to four channels from 0 to 1:
// "transparent", the named colours, hexadecimal notation of 3, 4, 6 or 8
// digits with or without "#", and the functions rgb, rgba, hsl, hsla, hwb,
// hwba, hsv, hsva, lab, lch, oklab and oklch, in the comma form and the space
// form with "/ alpha", including the relative form "from <colour> ..." with
// channel keywords and calc(). Names are matched without regard to ASCII case;
// white space around the text is ignored. Channels outside 0..1 are clamped.

#include <optional>
#include <string_view>

#include "common/color.hpp"

namespace engine {

std::optional<common::Color> parse_css_color(std::string_view text);

}  // namespace engine
