/*
 * Parses CSS colour text into a common::Color: hex forms, the named colours, "transparent", and
 * the rgb, hsl, hwb, hsv, lab, lch, oklab and oklch functions, including their relative "from"
 * form and calc(). parse_css_color tries a direct "#rrggbb" path first, then parse_any, which
 * trims and lower-cases the text and hands it to parse_hex, a binary search of the name table, or
 * parse_function. parse_function tokenizes the argument list, reads each channel on its own scale
 * through channel_value and CalcParser, and converts from the chosen space into sRGB doubles held
 * in Rgba. to_color clamps those to 0..1 floats at the end. Depth counters bound both the
 * recursion through relative origins and the nesting inside calc().
 */
#include "engine/css_color.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace engine {
namespace {

using common::Color;

// One named colour: its lower-case name and its value packed as 0xRRGGBB, which from_rgb24
// unpacks.
struct Named {
  std::string_view name;
  std::uint32_t rgb;
};

// Sorted by name for a binary search.
constexpr Named kNamed[] = {
    {"aliceblue", 0xf0f8ff},
    {"antiquewhite", 0xfaebd7},
    {"aqua", 0x00ffff},
    {"aquamarine", 0x7fffd4},
    {"azure", 0xf0ffff},
    {"beige", 0xf5f5dc},
    {"bisque", 0xffe4c4},
    {"black", 0x000000},
    {"blanchedalmond", 0xffebcd},
    {"blue", 0x0000ff},
    {"blueviolet", 0x8a2be2},
    {"brown", 0xa52a2a},
    {"burlywood", 0xdeb887},
    {"cadetblue", 0x5f9ea0},
    {"chartreuse", 0x7fff00},
    {"chocolate", 0xd2691e},
    {"coral", 0xff7f50},
    {"cornflowerblue", 0x6495ed},
    {"cornsilk", 0xfff8dc},
    {"crimson", 0xdc143c},
    {"cyan", 0x00ffff},
    {"darkblue", 0x00008b},
    {"darkcyan", 0x008b8b},
    {"darkgoldenrod", 0xb8860b},
    {"darkgray", 0xa9a9a9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xa9a9a9},
    {"darkkhaki", 0xbdb76b},
    {"darkmagenta", 0x8b008b},
    {"darkolivegreen", 0x556b2f},
    {"darkorange", 0xff8c00},
    {"darkorchid", 0x9932cc},
    {"darkred", 0x8b0000},
    {"darksalmon", 0xe9967a},
    {"darkseagreen", 0x8fbc8f},
    {"darkslateblue", 0x483d8b},
    {"darkslategray", 0x2f4f4f},
    {"darkslategrey", 0x2f4f4f},
    {"darkturquoise", 0x00ced1},
    {"darkviolet", 0x9400d3},
    {"deeppink", 0xff1493},
    {"deepskyblue", 0x00bfff},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1e90ff},
    {"firebrick", 0xb22222},
    {"floralwhite", 0xfffaf0},
    {"forestgreen", 0x228b22},
    {"fuchsia", 0xff00ff},
    {"gainsboro", 0xdcdcdc},
    {"ghostwhite", 0xf8f8ff},
    {"gold", 0xffd700},
    {"goldenrod", 0xdaa520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xadff2f},
    {"grey", 0x808080},
    {"honeydew", 0xf0fff0},
    {"hotpink", 0xff69b4},
    {"indianred", 0xcd5c5c},
    {"indigo", 0x4b0082},
    {"ivory", 0xfffff0},
    {"khaki", 0xf0e68c},
    {"lavender", 0xe6e6fa},
    {"lavenderblush", 0xfff0f5},
    {"lawngreen", 0x7cfc00},
    {"lemonchiffon", 0xfffacd},
    {"lightblue", 0xadd8e6},
    {"lightcoral", 0xf08080},
    {"lightcyan", 0xe0ffff},
    {"lightgoldenrodyellow", 0xfafad2},
    {"lightgray", 0xd3d3d3},
    {"lightgreen", 0x90ee90},
    {"lightgrey", 0xd3d3d3},
    {"lightpink", 0xffb6c1},
    {"lightsalmon", 0xffa07a},
    {"lightseagreen", 0x20b2aa},
    {"lightskyblue", 0x87cefa},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xb0c4de},
    {"lightyellow", 0xffffe0},
    {"lime", 0x00ff00},
    {"limegreen", 0x32cd32},
    {"linen", 0xfaf0e6},
    {"magenta", 0xff00ff},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66cdaa},
    {"mediumblue", 0x0000cd},
    {"mediumorchid", 0xba55d3},
    {"mediumpurple", 0x9370db},
    {"mediumseagreen", 0x3cb371},
    {"mediumslateblue", 0x7b68ee},
    {"mediumspringgreen", 0x00fa9a},
    {"mediumturquoise", 0x48d1cc},
    {"mediumvioletred", 0xc71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xf5fffa},
    {"mistyrose", 0xffe4e1},
    {"moccasin", 0xffe4b5},
    {"navajowhite", 0xffdead},
    {"navy", 0x000080},
    {"oldlace", 0xfdf5e6},
    {"olive", 0x808000},
    {"olivedrab", 0x6b8e23},
    {"orange", 0xffa500},
    {"orangered", 0xff4500},
    {"orchid", 0xda70d6},
    {"palegoldenrod", 0xeee8aa},
    {"palegreen", 0x98fb98},
    {"paleturquoise", 0xafeeee},
    {"palevioletred", 0xdb7093},
    {"papayawhip", 0xffefd5},
    {"peachpuff", 0xffdab9},
    {"peru", 0xcd853f},
    {"pink", 0xffc0cb},
    {"plum", 0xdda0dd},
    {"powderblue", 0xb0e0e6},
    {"purple", 0x800080},
    {"rebeccapurple", 0x663399},
    {"red", 0xff0000},
    {"rosybrown", 0xbc8f8f},
    {"royalblue", 0x4169e1},
    {"saddlebrown", 0x8b4513},
    {"salmon", 0xfa8072},
    {"sandybrown", 0xf4a460},
    {"seagreen", 0x2e8b57},
    {"seashell", 0xfff5ee},
    {"sienna", 0xa0522d},
    {"silver", 0xc0c0c0},
    {"skyblue", 0x87ceeb},
    {"slateblue", 0x6a5acd},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xfffafa},
    {"springgreen", 0x00ff7f},
    {"steelblue", 0x4682b4},
    {"tan", 0xd2b48c},
    {"teal", 0x008080},
    {"thistle", 0xd8bfd8},
    {"tomato", 0xff6347},
    {"turquoise", 0x40e0d0},
    {"violet", 0xee82ee},
    {"wheat", 0xf5deb3},
    {"white", 0xffffff},
    {"whitesmoke", 0xf5f5f5},
    {"yellow", 0xffff00},
    {"yellowgreen", 0x9acd32},
};

// Converts rad units and atan2 results to degrees, and is the value of the calc() constant pi.
constexpr double kPi = 3.14159265358979323846;

// Colours are worked on in doubles: r, g, b in 0..1 (sRGB) and alpha.
struct Rgba {
  // Alpha defaults to 1, so an Rgba built from three channels is opaque. Channels may fall outside
  // 0..1 (out-of-gamut Lab results, unbounded inputs) until to_color clamps them.
  double r = 0, g = 0, b = 0, a = 1;
};

// Clamps each channel into 0..1 and narrows it to float. NaN is mapped to 0 first because
// std::clamp would return NaN unchanged. For example, r = 1.2 gives 1.0f and r = -0.3 gives 0.0f.
Color to_color(const Rgba& c) {
  auto clamp01 = [](double v) { return std::isnan(v) ? 0.0f : static_cast<float>(std::clamp(v, 0.0, 1.0)); };
  return Color{clamp01(c.r), clamp01(c.g), clamp01(c.b), clamp01(c.a)};
}

// Splits 0xRRGGBB into three bytes scaled to 0..1, fully opaque. For example, 0xff8000 gives r =
// 1, g = 128/255 ≈ 0.502, b = 0.
Rgba from_rgb24(std::uint32_t rgb) {
  return Rgba{((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1};
}

// CSS white space: space, tab, newline, carriage return and form feed. Vertical tab does not
// count.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Narrows the view without copying. Text made only of spaces becomes empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Each byte's value as a hexadecimal digit (either case), or -1.
struct HexDigits {
  // Indexed by the byte read as unsigned char. Any byte other than 0-9, a-f or A-F holds -1.
  std::int8_t of[256] = {};
  // The constructor is constexpr, so kHexDigits is filled at compile time.
  constexpr HexDigits() {
    for (int c = 0; c < 256; ++c) {
      of[c] = c >= '0' && c <= '9'   ? static_cast<std::int8_t>(c - '0')
              : c >= 'a' && c <= 'f' ? static_cast<std::int8_t>(c - 'a' + 10)
              : c >= 'A' && c <= 'F' ? static_cast<std::int8_t>(c - 'A' + 10)
                                     : std::int8_t{-1};
    }
  }
};
constexpr HexDigits kHexDigits;

// The cast keeps bytes above 127 from giving a negative index where char is signed.
int hex_digit(char c) {
  return kHexDigits.of[static_cast<unsigned char>(c)];
}

// Takes the digits after '#'. With three or four digits each digit is doubled, which is d * 17, so
// 'f' gives 255 and '8' gives 136. With six or eight digits they are read in pairs. Alpha stays
// 255 unless a fourth channel is present. For example, "f80" gives 255, 136, 0, 255 and "80ff0040"
// gives 128, 255, 0, 64.
std::optional<Rgba> parse_hex(std::string_view s) {
  // Any other length, empty included, fails here, which also keeps every write within the eight
  // slots of d.
  if (s.size() != 3 && s.size() != 4 && s.size() != 6 && s.size() != 8) return std::nullopt;
  int d[8];
  for (std::size_t i = 0; i < s.size(); ++i) {
    d[i] = hex_digit(s[i]);
    if (d[i] < 0) return std::nullopt;
  }
  int ch[4] = {255, 255, 255, 255};
  if (s.size() <= 4) {
    for (std::size_t i = 0; i < s.size(); ++i) ch[i] = d[i] * 17;
  } else {
    // i runs to 3 or 4, and channel i combines digits 2i and 2i+1.
    for (std::size_t i = 0; i < s.size() / 2; ++i) ch[i] = d[2 * i] * 16 + d[2 * i + 1];
  }
  return Rgba{ch[0] / 255.0, ch[1] / 255.0, ch[2] / 255.0, ch[3] / 255.0};
}

// ---- Colour spaces

double srgb_to_linear(double c) {
  // The sRGB transfer curve is applied to |c| and the sign is put back afterwards. Negative values
  // from out-of-gamut conversions therefore map symmetrically instead of reaching pow with a
  // negative base.
  double a = std::fabs(c);
  double v = a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4);
  return std::copysign(v, c);
}
// Inverse of srgb_to_linear with the same sign handling. Below the threshold the curve is a
// straight linear segment.
double linear_to_srgb(double c) {
  double a = std::fabs(c);
  double v = a <= 0.0031308 ? a * 12.92 : 1.055 * std::pow(a, 1 / 2.4) - 0.055;
  return std::copysign(v, c);
}

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

// Row-major product: each output is the dot product of one row of m with v.
Vec3 mul(const Mat3& m, const Vec3& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// Linear sRGB to CIE XYZ (D65) and back, and the Bradford adaptation between
// D65 and D50 (CSS Color 4 sample code).
constexpr Mat3 kLinSrgbToXyz = {{{0.41239079926595934, 0.357584339383878, 0.1804807884018343},
                                 {0.21263900587151027, 0.715168678767756, 0.07219231536073371},
                                 {0.01933081871559182, 0.11919477979462598, 0.9505321522496607}}};
constexpr Mat3 kXyzToLinSrgb = {{{3.2409699419045226, -1.537383177570094, -0.4986107602930034},
                                 {-0.9692436362808796, 1.8759675015077202, 0.04155505740717559},
                                 {0.05563007969699366, -0.20397695888897652, 1.0569715142428786}}};
// kD65ToD50 moves XYZ from the D65 white used by sRGB to the D50 white that Lab is defined on.
// kD50ToD65 moves it back.
constexpr Mat3 kD65ToD50 = {{{1.0479298208405488, 0.022946793341019088, -0.05019222954313557},
                             {0.029627815688159344, 0.990434484573249, -0.01707382502938514},
                             {-0.009243058152591178, 0.015055144896577895, 0.7518742899580008}}};
constexpr Mat3 kD50ToD65 = {{{0.9554734527042182, -0.023098536874261423, 0.0632593086610217},
                             {-0.028369706963208136, 1.0099954580058226, 0.021041398966943008},
                             {0.012314001688319899, -0.020507696433477912, 1.3303659366080753}}};
// The D50 reference white in XYZ with Y = 1, built from its chromaticity x and y as X = x / y and
// Z = (1 - x - y) / y.
constexpr Vec3 kD50White = {0.3457 / 0.3585, 1.0, (1.0 - 0.3457 - 0.3585) / 0.3585};

// Lab (D50) to XYZ. f1 comes from L, and f0 and f2 shift it by a and b. Each f is cubed unless the
// cube is at or below epsilon, in which case the linear segment (116 f - 16) / kappa is used. Y
// tests L against kappa * epsilon, which is 8. For L = 100, a = b = 0, every f is 1, so the result
// is the white point itself.
Vec3 lab_to_xyz_d50(const Vec3& lab) {
  constexpr double kappa = 24389.0 / 27.0;
  constexpr double epsilon = 216.0 / 24389.0;
  double f1 = (lab[0] + 16) / 116;
  double f0 = lab[1] / 500 + f1;
  double f2 = f1 - lab[2] / 200;
  double x = std::pow(f0, 3) > epsilon ? std::pow(f0, 3) : (116 * f0 - 16) / kappa;
  double y = lab[0] > kappa * epsilon ? std::pow((lab[0] + 16) / 116, 3) : lab[0] / kappa;
  double z = std::pow(f2, 3) > epsilon ? std::pow(f2, 3) : (116 * f2 - 16) / kappa;
  return {x * kD50White[0], y * kD50White[1], z * kD50White[2]};
}

// Inverse of lab_to_xyz_d50. Each component is divided by the white point, then the cube root (or,
// at or below epsilon, the linear segment) gives f. L, a and b are built from those f values, so
// XYZ equal to the white point gives 100, 0, 0.
Vec3 xyz_d50_to_lab(const Vec3& xyz) {
  constexpr double kappa = 24389.0 / 27.0;
  constexpr double epsilon = 216.0 / 24389.0;
  double f[3];
  for (int i = 0; i < 3; ++i) {
    double v = xyz[i] / kD50White[i];
    f[i] = v > epsilon ? std::cbrt(v) : (kappa * v + 16) / 116;
  }
  return {116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])};
}

// Converts linear-light channels back to sRGB-encoded Rgba with the given alpha. Nothing is
// clamped here.
Rgba from_linear(const Vec3& lin, double alpha) {
  return Rgba{linear_to_srgb(lin[0]), linear_to_srgb(lin[1]), linear_to_srgb(lin[2]), alpha};
}
// Alpha is dropped; callers carry it separately.
Vec3 to_linear(const Rgba& c) {
  return {srgb_to_linear(c.r), srgb_to_linear(c.g), srgb_to_linear(c.b)};
}

// Converts Lab to sRGB by way of XYZ D50, Bradford adaptation to D65, the XYZ-to-linear-sRGB
// matrix and the transfer curve. Colours outside sRGB come back with channels outside 0..1.
Rgba lab_to_rgb(double l, double a, double b, double alpha) {
  Vec3 xyz65 = mul(kD50ToD65, lab_to_xyz_d50({l, a, b}));
  return from_linear(mul(kXyzToLinSrgb, xyz65), alpha);
}
// The same chain in reverse. Alpha is not part of the result.
Vec3 rgb_to_lab(const Rgba& c) {
  return xyz_d50_to_lab(mul(kD65ToD50, mul(kLinSrgbToXyz, to_linear(c))));
}

// Oklab to sRGB. l, a and b are mixed into three responses, which are cubed to undo the cube roots
// taken in rgb_to_oklab and then mixed into linear sRGB.
Rgba oklab_to_rgb(double l, double a, double b, double alpha) {
  double l_ = l + 0.3963377774 * a + 0.2158037573 * b;
  double m_ = l - 0.1055613458 * a - 0.0638541728 * b;
  double s_ = l - 0.0894841775 * a - 1.2914855480 * b;
  double L = l_ * l_ * l_, M = m_ * m_ * m_, S = s_ * s_ * s_;
  return from_linear({+4.0767416621 * L - 3.3077115913 * M + 0.2309699292 * S,
                      -1.2684380046 * L + 2.6097574011 * M - 0.3413193965 * S,
                      -0.0041960863 * L - 0.7034186147 * M + 1.7076147010 * S},
                     alpha);
}
// Linear sRGB is mixed into three responses, each passed through std::cbrt (which accepts
// negatives), and then mixed into L, a and b.
Vec3 rgb_to_oklab(const Rgba& c) {
  Vec3 lin = to_linear(c);
  double L = std::cbrt(0.4122214708 * lin[0] + 0.5363325363 * lin[1] + 0.0514459929 * lin[2]);
  double M = std::cbrt(0.2119034982 * lin[0] + 0.6806995451 * lin[1] + 0.1073969566 * lin[2]);
  double S = std::cbrt(0.0883024619 * lin[0] + 0.2817188376 * lin[1] + 0.6299787005 * lin[2]);
  return {0.2104542553 * L + 0.7936177850 * M - 0.0040720468 * S,
          1.9779984951 * L - 2.4285922050 * M + 0.4505937099 * S,
          0.0259040371 * L + 0.7827717662 * M - 0.8086757660 * S};
}

// std::fmod keeps the sign of h, so negative results are shifted up by 360. For example, -30 gives
// 330 and 720 gives 0.
double normalize_hue(double h) {
  h = std::fmod(h, 360.0);
  return h < 0 ? h + 360.0 : h;
}

// Polar form (lightness, chroma, hue in degrees) of a rectangular one.
Vec3 to_polar(const Vec3& lab) {
  // Chroma is the length of (a, b), and hue is its angle converted to degrees and mapped into
  // 0..360.
  double c = std::hypot(lab[1], lab[2]);
  double h = normalize_hue(std::atan2(lab[2], lab[1]) * 180 / kPi);
  return {lab[0], c, h};
}
// Inverse of to_polar: a = c cos h and b = c sin h, with h in radians. For example, c = 10 and h =
// 90 give a ≈ 0 and b = 10.
Vec3 from_polar(double l, double c, double h) {
  double rad = h * kPi / 180;
  return {l, c * std::cos(rad), c * std::sin(rad)};
}

// h in degrees, s and l in 0..1.
Rgba hsl_to_rgb(double h, double s, double l, double alpha) {
  // n sets each channel's offset on a 12-step wheel of 30° steps: 0 for red, 8 for green, 4 for
  // blue. min(k - 3, 9 - k, 1) floored at -1 shapes a trapezoid, scaled by a. For h = 120, s = 1,
  // l = 0.5: red has k = 4, so r = 0; green has k = 0, so g = 1; blue has k = 8, so b = 0.
  h = normalize_hue(h);
  auto f = [&](double n) {
    double k = std::fmod(n + h / 30, 12);
    double a = s * std::min(l, 1 - l);
    return l - a * std::max(-1.0, std::min({k - 3, 9 - k, 1.0}));
  };
  return Rgba{f(0), f(8), f(4), alpha};
}

// Hue in degrees (0 for greys), and the max and min channels.
double rgb_hue(const Rgba& c, double& mx, double& mn) {
  mx = std::max({c.r, c.g, c.b});
  mn = std::min({c.r, c.g, c.b});
  double d = mx - mn;
  // Greys have no hue. Returning early also avoids dividing by d = 0.
  if (d == 0) return 0;
  double h;
  // The largest channel picks the 60° sector. Red sits around 0, and adding 6 keeps its negative
  // side in 0..6. Green centres on 2 and blue on 4. For r = 1, g = 0.5, b = 0: d = 1 and h = 0.5,
  // so the hue is 30°.
  if (mx == c.r) {
    h = (c.g - c.b) / d + (c.g < c.b ? 6 : 0);
  } else if (mx == c.g) {
    h = (c.b - c.r) / d + 2;
  } else {
    h = (c.r - c.g) / d + 4;
  }
  return h * 60;
}

Vec3 rgb_to_hsl(const Rgba& c) {
  double mx, mn;
  double h = rgb_hue(c, mx, mn);
  double l = (mx + mn) / 2;
  double d = mx - mn;
  // Saturation is the spread divided by the largest spread this lightness allows. Black and white
  // get 0, which avoids dividing by zero. For r = 1, g = b = 0: l = 0.5 and s = 1 / (1 - 0) = 1.
  double s = (l == 0 || l == 1) ? 0 : d / (1 - std::fabs(2 * l - 1));
  return {h, s, l};
}

Rgba hsv_to_rgb(double h, double s, double v, double alpha) {
  h = normalize_hue(h);
  // Uses the same trapezoid as hsl_to_rgb on a six-step wheel. Offsets 5, 3 and 1 select red,
  // green and blue, and min(k, 4 - k, 1) floored at 0 gives how far each channel drops below v.
  // For h = 0, s = v = 1: red (k = 5) stays 1, while green (k = 3) and blue (k = 1) drop to 0.
  auto f = [&](double n) {
    double k = std::fmod(n + h / 60, 6);
    return v - v * s * std::max(0.0, std::min({k, 4 - k, 1.0}));
  };
  return Rgba{f(5), f(3), f(1), alpha};
}

Vec3 rgb_to_hsv(const Rgba& c) {
  double mx, mn;
  double h = rgb_hue(c, mx, mn);
  // Saturation is the spread relative to the max. Black gets 0 instead of dividing by zero.
  double s = mx == 0 ? 0 : (mx - mn) / mx;
  return {h, s, mx};
}

Rgba hwb_to_rgb(double h, double w, double b, double alpha) {
  // Once whiteness and blackness together reach 1, the result is the grey w / (w + b) whatever the
  // hue. For example, w = b = 0.6 gives a 0.5 grey.
  if (w + b >= 1) {
    double grey = w / (w + b);
    return Rgba{grey, grey, grey, alpha};
  }
  // Otherwise the pure hue (full saturation, half lightness) is scaled into the range w .. 1 - b.
  Rgba c = hsl_to_rgb(h, 1, 0.5, alpha);
  auto f = [&](double v) { return v * (1 - w - b) + w; };
  return Rgba{f(c.r), f(c.g), f(c.b), alpha};
}

Vec3 rgb_to_hwb(const Rgba& c) {
  double mx, mn;
  double h = rgb_hue(c, mx, mn);
  // Whiteness is the smallest channel and blackness is 1 minus the largest. For example, r = 1, g
  // = 0.5, b = 0 gives hue 30, w = 0, b = 0.
  return {h, mn, 1 - mx};
}

// ---- Functional notation

enum class Space { Rgb, Hsl, Hwb, Hsv, Lab, Lch, Oklab, Oklch };

// How a channel reads numbers and percentages: the channel's own scale, and
// what 100% means in it.
enum class Channel { Rgb, Percent, Hue, LabL, LabAB, LchC, OkL, OkAB, Alpha };

// For each space: the names the relative form binds to its three channels, in order, and how each
// channel reads its values.
struct SpaceInfo {
  std::string_view keywords[3];
  Channel channels[3];
};

// Lab and Oklab share the keywords l, a, b, and Lch and Oklch share l, c, h; only the channel
// scales differ. Oklch reads its chroma on the OkAB scale. The final return is reached only for a
// value outside the enum.
SpaceInfo info(Space s) {
  switch (s) {
    case Space::Rgb:
      return {{"r", "g", "b"}, {Channel::Rgb, Channel::Rgb, Channel::Rgb}};
    case Space::Hsl:
      return {{"h", "s", "l"}, {Channel::Hue, Channel::Percent, Channel::Percent}};
    case Space::Hwb:
      return {{"h", "w", "b"}, {Channel::Hue, Channel::Percent, Channel::Percent}};
    case Space::Hsv:
      return {{"h", "s", "v"}, {Channel::Hue, Channel::Percent, Channel::Percent}};
    case Space::Lab:
      return {{"l", "a", "b"}, {Channel::LabL, Channel::LabAB, Channel::LabAB}};
    case Space::Lch:
      return {{"l", "c", "h"}, {Channel::LabL, Channel::LchC, Channel::Hue}};
    case Space::Oklab:
      return {{"l", "a", "b"}, {Channel::OkL, Channel::OkAB, Channel::OkAB}};
    case Space::Oklch:
      return {{"l", "c", "h"}, {Channel::OkL, Channel::OkAB, Channel::Hue}};
  }
  return {};
}

// Gives what 100% equals on each channel's scale, so a percentage p becomes p / 100 * this value.
// For example, 50% gives 127.5 on Rgb, 62.5 on LabAB and 0.5 on OkL. Hue returns 0, but
// channel_value rejects percentages on hues before this is used.
double percent_reference(Channel c) {
  switch (c) {
    case Channel::Rgb:
      return 255;
    case Channel::Percent:
      return 100;
    case Channel::LabL:
      return 100;
    case Channel::LabAB:
      return 125;
    case Channel::LchC:
      return 150;
    case Channel::OkL:
      return 1;
    case Channel::OkAB:
      return 0.4;
    case Channel::Alpha:
      return 1;
    case Channel::Hue:
      return 0;  // no percentages
  }
  return 0;
}

// Channels of a colour in a space, on the channels' own scales.
Vec3 channels_of(const Rgba& c, Space s) {
  switch (s) {
    case Space::Rgb:
      return {c.r * 255, c.g * 255, c.b * 255};
    case Space::Hsl: {
      Vec3 v = rgb_to_hsl(c);
      return {v[0], v[1] * 100, v[2] * 100};
    }
    case Space::Hwb: {
      Vec3 v = rgb_to_hwb(c);
      return {v[0], v[1] * 100, v[2] * 100};
    }
    case Space::Hsv: {
      Vec3 v = rgb_to_hsv(c);
      return {v[0], v[1] * 100, v[2] * 100};
    }
    case Space::Lab:
      return rgb_to_lab(c);
    case Space::Lch:
      return to_polar(rgb_to_lab(c));
    case Space::Oklab:
      return rgb_to_oklab(c);
    case Space::Oklch:
      return to_polar(rgb_to_oklab(c));
  }
  return {};
}

// Inverse of channels_of. Lch and Oklch chroma below 0 is raised to 0 before the polar conversion;
// no other channel is bounded here.
Rgba from_channels(Space s, const Vec3& v, double alpha) {
  switch (s) {
    case Space::Rgb:
      return Rgba{v[0] / 255, v[1] / 255, v[2] / 255, alpha};
    case Space::Hsl:
      return hsl_to_rgb(v[0], v[1] / 100, v[2] / 100, alpha);
    case Space::Hwb:
      return hwb_to_rgb(v[0], v[1] / 100, v[2] / 100, alpha);
    case Space::Hsv:
      return hsv_to_rgb(v[0], v[1] / 100, v[2] / 100, alpha);
    case Space::Lab:
      return lab_to_rgb(v[0], v[1], v[2], alpha);
    case Space::Lch: {
      Vec3 lab = from_polar(v[0], std::max(0.0, v[1]), v[2]);
      return lab_to_rgb(lab[0], lab[1], lab[2], alpha);
    }
    case Space::Oklab:
      return oklab_to_rgb(v[0], v[1], v[2], alpha);
    case Space::Oklch: {
      Vec3 lab = from_polar(v[0], std::max(0.0, v[1]), v[2]);
      return oklab_to_rgb(lab[0], lab[1], lab[2], alpha);
    }
  }
  return {};
}

// Tokens of a function's argument list.
struct Token {
  // End is the default, so the token returned at the end of the input needs no setup.
  enum Kind { Number, Ident, Hash, Function, Comma, Slash, End } kind = End;
  double number = 0;
  std::string_view unit;   // after a number: "", "%", "deg", ...
  std::string_view text;   // identifier, hash digits, function name
  std::string_view body;   // inside a function's parentheses
  std::string_view whole;  // the token's full text
};

// Splits an argument list and expects lower-case text, since names start only with a-z, '_' or
// '-'. Every view in a Token points into the string given to the constructor, so that string must
// outlive the tokens.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view s) : s_(s) {}

  // Fails (nullopt) on text that is no token.
  std::optional<Token> next() {
    while (i_ < s_.size() && is_space(s_[i_])) ++i_;
    Token t;
    std::size_t start = i_;
    // At the end of the input the default End token is returned; callers loop until they see it.
    if (i_ >= s_.size()) return t;
    char c = s_[i_];
    if (c == ',') {
      ++i_;
      t.kind = Token::Comma;
    } else if (c == '/') {
      ++i_;
      t.kind = Token::Slash;
    } else if (c == '#') {
      // For a hash, whole keeps the '#', which parse_any needs when the token is the origin of a
      // relative colour. Bad digits are left for parse_hex to reject.
      ++i_;
      while (i_ < s_.size() && is_name_char(s_[i_])) ++i_;
      t.kind = Token::Hash;
      t.text = s_.substr(start + 1, i_ - start - 1);
    } else if (is_number_start(start)) {
      if (!read_number(t)) return std::nullopt;
    } else if (is_name_start(c)) {
      while (i_ < s_.size() && is_name_char(s_[i_])) ++i_;
      t.text = s_.substr(start, i_ - start);
      // A name followed by '(' is a function. The scan counts nested parentheses to find the
      // matching ')', and an unclosed list fails. For example, "calc(1 + (2))" gives name "calc"
      // and body "1 + (2)".
      if (i_ < s_.size() && s_[i_] == '(') {
        int depth = 0;
        std::size_t open = i_;
        for (; i_ < s_.size(); ++i_) {
          if (s_[i_] == '(') ++depth;
          if (s_[i_] == ')' && --depth == 0) break;
        }
        if (i_ >= s_.size()) return std::nullopt;
        t.kind = Token::Function;
        t.body = s_.substr(open + 1, i_ - open - 1);
        ++i_;
      } else {
        t.kind = Token::Ident;
      }
    } else {
      // Any other character, such as ')' or '*', starts no token.
      return std::nullopt;
    }
    t.whole = s_.substr(start, i_ - start);
    return t;
  }

 private:
  // Lower case only, matching the lower-cased text parse_any passes on.
  static bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || c == '_' || c == '-'; }
  static bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
  bool is_digit_at(std::size_t k) const { return k < s_.size() && s_[k] >= '0' && s_[k] <= '9'; }
  // A number starts with an optional sign followed by a digit, or by '.' and a digit. ".5" and
  // "-.5" qualify; "." and "-" do not.
  bool is_number_start(std::size_t k) const {
    if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
    if (is_digit_at(k)) return true;
    return k < s_.size() && s_[k] == '.' && is_digit_at(k + 1);
  }

  // Scans a sign, integer digits, an optional fraction and an optional exponent, parses them with
  // std::from_chars, then reads a unit: '%' or a run of lower-case letters. An 'e' without digits
  // after it is not an exponent, so "2em" is 2 with unit "em".
  bool read_number(Token& t) {
    std::size_t start = i_;
    if (s_[i_] == '+' || s_[i_] == '-') ++i_;
    while (is_digit_at(i_)) ++i_;
    if (i_ < s_.size() && s_[i_] == '.' && is_digit_at(i_ + 1)) {
      ++i_;
      while (is_digit_at(i_)) ++i_;
    }
    if (i_ < s_.size() && s_[i_] == 'e') {
      std::size_t k = i_ + 1;
      if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
      if (is_digit_at(k)) {
        i_ = k;
        while (is_digit_at(i_)) ++i_;
      }
    }
    std::string_view digits = s_.substr(start, i_ - start);
    // std::from_chars rejects a leading '+', so it is dropped here; a '-' stays.
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), t.number);
    // The parse must consume every scanned character. A value outside the range of double also
    // fails.
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return false;
    std::size_t unit_start = i_;
    if (i_ < s_.size() && s_[i_] == '%') {
      ++i_;
    } else {
      while (i_ < s_.size() && s_[i_] >= 'a' && s_[i_] <= 'z') ++i_;
    }
    t.kind = Token::Number;
    t.unit = s_.substr(unit_start, i_ - unit_start);
    return true;
  }

  // The text being tokenized and the read position, which next() only moves forward.
  std::string_view s_;
  std::size_t i_ = 0;
};

// Declared ahead because parse_function parses a relative form's origin colour through it.
std::optional<Rgba> parse_any(std::string_view s, int depth);

// Channel keywords of the relative form, each with its value on the channel's
// own scale.
struct Keywords {
  // Holds three channel names plus "alpha" at most. count stays 0 outside the relative form, so
  // find fails for every name there.
  std::string_view names[4];
  double values[4] = {};
  int count = 0;
  // Linear search over the first count entries. Returns nullptr when n is not bound.
  const double* find(std::string_view n) const {
    for (int i = 0; i < count; ++i) {
      if (names[i] == n) return &values[i];
    }
    return nullptr;
  }
};

// Converts an angle to degrees; a bare number already counts as degrees. For example, 100grad
// gives 90, 0.5turn gives 180 and pi rad gives 180. Any other unit, '%' included, fails.
std::optional<double> angle_degrees(double v, std::string_view unit) {
  if (unit.empty() || unit == "deg") return v;
  if (unit == "grad") return v * 0.9;
  if (unit == "rad") return v * 180 / kPi;
  if (unit == "turn") return v * 360;
  return std::nullopt;
}

// calc() over numbers (angles for hues), channel keywords and the constants
// pi and e, with + - * / and parentheses.
class CalcParser {
 public:
  // kw_ is held by reference and must outlive the parser. depth counts the nesting shared by
  // parentheses and nested calc() calls, capped at kMaxNesting.
  CalcParser(std::string_view s, const Keywords& kw, Channel ch, int depth)
      : s_(s), kw_(kw), ch_(ch), depth_(depth) {}

  // Parses one expression and fails unless all of the text is used, so "1 2" fails.
  std::optional<double> run() {
    auto v = sum();
    skip();
    if (!v || i_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  void skip() {
    while (i_ < s_.size() && is_space(s_[i_])) ++i_;
  }
  // The chain sum, product, unary, primary gives * and / priority over + and -, all
  // left-associative. "1 - 2 - 3" is -4 and "2 + 3 * 4" is 14.
  std::optional<double> sum() {
    auto v = product();
    for (;;) {
      if (!v) return std::nullopt;
      skip();
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) {
        char op = s_[i_++];
        auto rhs = product();
        if (!rhs) return std::nullopt;
        v = op == '+' ? *v + *rhs : *v - *rhs;
      } else {
        return v;
      }
    }
  }
  std::optional<double> product() {
    auto v = unary();
    for (;;) {
      if (!v) return std::nullopt;
      skip();
      if (i_ < s_.size() && (s_[i_] == '*' || s_[i_] == '/')) {
        char op = s_[i_++];
        auto rhs = unary();
        if (!rhs) return std::nullopt;
        v = op == '*' ? *v * *rhs : *v / *rhs;
      } else {
        return v;
      }
    }
  }
  std::optional<double> unary() {
    // Signs are counted in a loop: a text of many signs must not recurse.
    bool negative = false;
    for (;;) {
      skip();
      // A sign is an operator only when another character follows it and that character is neither
      // a digit nor '.'. A trailing sign leaves the loop and primary then fails. In "- -5" the
      // first '-' toggles negative and the second stays with 5, giving 5.
      if (i_ < s_.size() && (s_[i_] == '-' || s_[i_] == '+') && i_ + 1 < s_.size() &&
          !(std::isdigit(static_cast<unsigned char>(s_[i_ + 1])) || s_[i_ + 1] == '.')) {
        // A sign directly before a digit belongs to the number.
        negative ^= s_[i_] == '-';
        ++i_;
        continue;
      }
      break;
    }
    auto v = primary();
    if (!v) return std::nullopt;
    return negative ? -*v : *v;
  }
  std::optional<double> primary() {
    skip();
    if (i_ >= s_.size()) return std::nullopt;
    if (s_[i_] == '(') {
      // Colour text may be any length: bound the nesting, not the stack.
      if (++depth_ > kMaxNesting) return std::nullopt;
      ++i_;
      auto v = sum();
      skip();
      // The level is released whether or not the group parsed, so the next sibling group starts at
      // the same depth.
      --depth_;
      if (!v || i_ >= s_.size() || s_[i_] != ')') return std::nullopt;
      ++i_;
      return v;
    }
    Tokenizer tok(s_.substr(i_));
    auto t = tok.next();
    if (!t || t->kind == Token::End) return std::nullopt;
    // The tokenizer skips leading white space, so i_ advances by the token's offset within the
    // rest of the text plus the token's length.
    i_ += static_cast<std::size_t>(t->whole.data() - s_.substr(i_).data()) + t->whole.size();
    switch (t->kind) {
      case Token::Number:
        // A bare number is used as is. A unit is allowed only as an angle on a hue channel, so
        // percentages and lengths fail inside calc().
        if (t->unit.empty()) return t->number;
        if (ch_ == Channel::Hue) return angle_degrees(t->number, t->unit);
        return std::nullopt;
      case Token::Ident:
        // Bound channel keywords are checked before pi and e.
        if (const double* k = kw_.find(t->text)) return *k;
        if (t->text == "pi") return kPi;
        if (t->text == "e") return std::exp(1.0);
        return std::nullopt;
      case Token::Function:
        // A nested calc() parses its own body one level deeper. Any other function fails.
        if (t->text == "calc" && depth_ < kMaxNesting) return CalcParser(t->body, kw_, ch_, depth_ + 1).run();
        return std::nullopt;
      default:
        return std::nullopt;
    }
  }

  // One limit shared by parentheses and nested calc() levels.
  static constexpr int kMaxNesting = 32;

  std::string_view s_;
  std::size_t i_ = 0;
  const Keywords& kw_;
  Channel ch_;
  int depth_;
};

// One channel value on the channel's own scale.
std::optional<double> channel_value(const Token& t, Channel ch, const Keywords& kw, int depth) {
  // A percentage is scaled by percent_reference (50% gives 127.5 on Rgb and 0.5 on Alpha) and is
  // refused on hues. A hue may carry an angle unit; other channels take only bare numbers. "none"
  // is 0 on every channel, relative keywords give their bound values, and calc() is evaluated with
  // the same keywords and channel.
  switch (t.kind) {
    case Token::Number:
      if (t.unit == "%") {
        if (ch == Channel::Hue) return std::nullopt;
        return t.number / 100 * percent_reference(ch);
      }
      if (ch == Channel::Hue) return angle_degrees(t.number, t.unit);
      if (!t.unit.empty()) return std::nullopt;
      return t.number;
    case Token::Ident:
      if (t.text == "none") return 0.0;
      if (const double* k = kw.find(t.text)) return *k;
      return std::nullopt;
    case Token::Function:
      if (t.text == "calc") return CalcParser(t.body, kw, ch, depth + 1).run();
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<Rgba> parse_function(std::string_view name, std::string_view body, int depth) {
  Space space;
  // Each name with an 'a' suffix selects the same space as the short name. An unknown name fails
  // the colour.
  if (name == "rgb" || name == "rgba") {
    space = Space::Rgb;
  } else if (name == "hsl" || name == "hsla") {
    space = Space::Hsl;
  } else if (name == "hwb" || name == "hwba") {
    space = Space::Hwb;
  } else if (name == "hsv" || name == "hsva") {
    space = Space::Hsv;
  } else if (name == "lab") {
    space = Space::Lab;
  } else if (name == "lch") {
    space = Space::Lch;
  } else if (name == "oklab") {
    space = Space::Oklab;
  } else if (name == "oklch") {
    space = Space::Oklch;
  } else {
    return std::nullopt;
  }

  // The whole body is tokenized first; any text that forms no token fails the colour.
  std::vector<Token> tokens;
  Tokenizer tok(body);
  for (;;) {
    auto t = tok.next();
    if (!t) return std::nullopt;
    if (t->kind == Token::End) break;
    tokens.push_back(*t);
  }

  SpaceInfo si = info(space);
  Keywords kw;
  double alpha = 1;
  std::size_t k = 0;
  // Relative form: "from" must be followed by the origin as one token, parsed with depth + 1. The
  // origin's channels in the target space become the keyword values, and its alpha becomes the
  // default alpha. For example, rgb(from #ff0000 r g 0) binds r = 255, g = 0, b = 0 and gives red.
  bool relative = !tokens.empty() && tokens[0].kind == Token::Ident && tokens[0].text == "from";
  if (relative) {
    if (tokens.size() < 2) return std::nullopt;
    std::optional<Rgba> origin = parse_any(tokens[1].whole, depth + 1);
    if (!origin) return std::nullopt;
    Vec3 ch = channels_of(*origin, space);
    for (int i = 0; i < 3; ++i) {
      kw.names[i] = si.keywords[i];
      kw.values[i] = ch[i];
    }
    kw.names[3] = "alpha";
    kw.values[3] = origin->a;
    kw.count = 4;
    alpha = origin->a;
    // The channel values start after "from" and the origin.
    k = 2;
  }

  // The values, separated by white space (with "/ alpha") or, without the
  // relative form, by commas.
  std::vector<const Token*> values;
  const Token* alpha_token = nullptr;
  bool commas = false;
  // A comma anywhere in the values selects the comma form.
  for (std::size_t i = k; i < tokens.size(); ++i) {
    if (tokens[i].kind == Token::Comma) commas = true;
  }
  // Comma form, which the relative form may not use. Tokens must alternate value and comma, so
  // even offsets from k are values and odd offsets are commas. A slash or a trailing comma fails,
  // and a fourth value is the alpha. For example, "255, 0, 0, 0.5" gives three channels and alpha
  // 0.5.
  if (commas) {
    if (relative) return std::nullopt;
    for (std::size_t i = k; i < tokens.size(); ++i) {
      bool expect_value = (i - k) % 2 == 0;
      if (expect_value == (tokens[i].kind == Token::Comma)) return std::nullopt;
      if (tokens[i].kind == Token::Slash) return std::nullopt;
      if (expect_value) values.push_back(&tokens[i]);
    }
    if (tokens.back().kind == Token::Comma) return std::nullopt;
    if (values.size() == 4) {
      alpha_token = values.back();
      values.pop_back();
    }
  } else {
    // Space form: a slash must be the second-to-last token, followed by exactly one alpha token.
    // Every token before it is a channel value.
    for (std::size_t i = k; i < tokens.size(); ++i) {
      if (tokens[i].kind == Token::Slash) {
        if (i + 2 != tokens.size()) return std::nullopt;
        alpha_token = &tokens[i + 1];
        break;
      }
      values.push_back(&tokens[i]);
    }
  }
  // Exactly three channels are required, so "1 2", or "1 2 3 4" without a slash, fails here.
  if (values.size() != 3) return std::nullopt;

  Vec3 ch;
  for (int i = 0; i < 3; ++i) {
    auto v = channel_value(*values[i], si.channels[i], kw, depth);
    if (!v) return std::nullopt;
    ch[i] = *v;
  }
  if (alpha_token) {
    auto v = channel_value(*alpha_token, Channel::Alpha, kw, depth);
    if (!v) return std::nullopt;
    alpha = *v;
  }
  // Only alpha is clamped here. Channels go through the space conversion as read and are clamped
  // later by to_color.
  return from_channels(space, ch, std::clamp(alpha, 0.0, 1.0));
}

std::optional<Rgba> parse_any(std::string_view text, int depth) {
  // Depth above 16 stops relative origins that nest without end.
  if (depth > 16) return std::nullopt;
  // The commonest forms without a lower-case copy: no name begins with '#',
  // and the hexadecimal digits are read in either case.
  const std::string_view trimmed = trim(text);
  if (!trimmed.empty() && trimmed[0] == '#') return parse_hex(trimmed.substr(1));
  // Only the exact lower-case spelling matches here; other casings are handled after the copy
  // below.
  if (trimmed == "transparent") return Rgba{0, 0, 0, 0};
  // Lower-case copy: from here on names, function names, units and hex digits are all read in
  // lower case. Only ASCII letters change.
  std::string s(trimmed);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (s.empty()) return std::nullopt;
  if (s == "transparent") return Rgba{0, 0, 0, 0};
  // The binary search relies on kNamed being sorted by name. lower_bound finds the first entry not
  // less than s, which is a match only when the names are equal.
  auto it = std::lower_bound(std::begin(kNamed), std::end(kNamed), s,
                             [](const Named& n, const std::string& key) { return n.name < key; });
  if (it != std::end(kNamed) && it->name == s) return from_rgb24(it->rgb);
  if (s[0] == '#') return parse_hex(std::string_view(s).substr(1));
  std::size_t open = s.find('(');
  // A function needs a '(' and a final ')'. The name is the trimmed text before the first '(', and
  // the body is everything up to the last ')'. For example, "rgb( 1 2 3 )" gives name "rgb" and
  // body " 1 2 3 ".
  if (open != std::string::npos && s.back() == ')') {
    std::string_view name = trim(std::string_view(s).substr(0, open));
    std::string_view body = std::string_view(s).substr(open + 1, s.size() - open - 2);
    return parse_function(name, body, depth);
  }
  // Otherwise the text is tried as hex digits without '#', so "ff0000" parses as red; other text
  // fails on its length or its digits.
  return parse_hex(s);
}

// Each byte's channel value as parse_hex and to_color make it: the float
// nearest to byte / 255.
struct ByteChannels {
  float of[256] = {};
  // Each entry goes through the same byte / 255.0 division and to_color narrowing as the general
  // path, so both paths give identical floats.
  ByteChannels() {
    for (int i = 0; i < 256; ++i) of[i] = to_color(Rgba{i / 255.0, 0, 0, 1}).r;
  }
};

// "#rrggbb", the form scripts write most, straight to its channels: the same
// colour as the way through parse_any.
std::optional<common::Color> parse_hex6(std::string_view text) {
  // Accepts exactly seven characters starting with '#'. Surrounding white space, other lengths and
  // other forms fall back to parse_any.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  int byte[3];
  for (int i = 0; i < 3; ++i) {
    const int hi = hex_digit(text[1 + 2 * i]);
    const int lo = hex_digit(text[2 + 2 * i]);
    if (hi < 0 || lo < 0) return std::nullopt;
    byte[i] = hi * 16 + lo;
  }
  // A function-local static, built once on the first call that gets this far.
  static const ByteChannels channels;
  // channels.of[255] is 1.0f, the same opaque alpha parse_hex gives a six-digit colour.
  return common::Color{channels.of[byte[0]], channels.of[byte[1]], channels.of[byte[2]], channels.of[255]};
}

}  // namespace

// Tries the "#rrggbb" fast path, then the general parser at depth 0. The result is narrowed to
// clamped floats only at the end, and any failure gives nullopt.
std::optional<common::Color> parse_css_color(std::string_view text) {
  if (auto c = parse_hex6(text)) return c;
  auto c = parse_any(text, 0);
  if (!c) return std::nullopt;
  return to_color(*c);
}

}  // namespace engine
