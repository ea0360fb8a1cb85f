// CSS colour text: names, hexadecimal forms, functional notations and the
// relative form.

#include "engine/css_color.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace engine {
namespace {

struct Case {
  const char* text;
  float r, g, b, a;  // on the 0..255 scale, alpha 0..1
};

// Names and function names ignore case, hex takes 3, 4, 6 or 8 digits with or without '#', and
// percentages scale to 255, so 50% reads 127.5. Channels outside 0..255 are clamped, as rgb(300 -5
// 0) gives 255, 0, 0, and a `none` alpha reads 0. The relative forms take their channels from the
// colour after `from` and may change them with calc; calc(r / 2) halves red's 255 to 127.5.
TEST(CssColor, AcceptedForms) {
  const Case cases[] = {
      {"transparent", 0, 0, 0, 0},
      {"Transparent", 0, 0, 0, 0},
      {"rebeccapurple", 102, 51, 153, 1},
      {"DarkSlateGrey", 47, 79, 79, 1},
      {"#abc", 170, 187, 204, 1},
      {"#abcd", 170, 187, 204, 221 / 255.f},
      {"#AABBCC", 170, 187, 204, 1},
      {"aabbcc80", 170, 187, 204, 128 / 255.f},
      {"rgb(255, 0, 0)", 255, 0, 0, 1},
      {"rgba(255, 0, 0, 0.5)", 255, 0, 0, 0.5f},
      {"rgb(100% 50% 0%)", 255, 127.5f, 0, 1},
      {"rgb(10 20 30 / 25%)", 10, 20, 30, 0.25f},
      {"RGB(10 20 30 / none)", 10, 20, 30, 0},
      {"rgb(300 -5 0)", 255, 0, 0, 1},
      {"hsl(120, 100%, 50%)", 0, 255, 0, 1},
      {"hsl(0.5turn 100% 50%)", 0, 255, 255, 1},
      {"hsla(240deg 100% 50% / 0.2)", 0, 0, 255, 0.2f},
      {"hwb(0 0% 0%)", 255, 0, 0, 1},
      {"hwb(0 50% 50%)", 127.5f, 127.5f, 127.5f, 1},
      {"hwba(120 0% 0% / 50%)", 0, 255, 0, 0.5f},
      {"hsv(0, 100%, 100%)", 255, 0, 0, 1},
      {"hsva(240 100% 50% / 1)", 0, 0, 127.5f, 1},
      {"lab(100 0 0)", 255, 255, 255, 1},
      {"lab(0% 0 0)", 0, 0, 0, 1},
      {"lch(54.29 106.84 40.86)", 255, 0, 0, 1},
      {"oklab(1 0 0)", 255, 255, 255, 1},
      {"oklab(62.8% 0.2249 0.1258)", 255, 0, 0, 1},
      {"oklch(0.628 0.2577 29.23 / 0.5)", 255, 0, 0, 0.5f},
      {"rgb(from red r g b / 0.5)", 255, 0, 0, 0.5f},
      {"rgb(from #00ff0080 r g b)", 0, 255, 0, 128 / 255.f},
      {"rgb(from red calc(r / 2) g calc(b + 10))", 127.5f, 0, 10, 1},
      {"hsl(from red calc(h + 120) s l)", 0, 255, 0, 1},
      {"hsl(from rgb(0 0 255) h s calc(l - 25))", 0, 0, 127.5f, 1},
      {"hwb(from white h w b / alpha)", 255, 255, 255, 1},
      {"oklch(from red l c h)", 255, 0, 0, 1},
      {"lab(from #808080 l a b)", 128, 128, 128, 1},
  };
  for (const Case& c : cases) {
    auto color = parse_css_color(c.text);
    // ASSERT_TRUE ends the whole test at the first text that fails to parse, so the rows after it
    // go unchecked.
    ASSERT_TRUE(color) << c.text;
    // Colour spaces round-trip to within about one step of 8 bits.
    EXPECT_NEAR(color->r * 255, c.r, 1.0) << c.text;
    EXPECT_NEAR(color->g * 255, c.g, 1.0) << c.text;
    EXPECT_NEAR(color->b * 255, c.b, 1.0) << c.text;
    // The alpha tolerance of 0.004 is just above one 8-bit step, 1 / 255 ≈ 0.0039.
    EXPECT_NEAR(color->a, c.a, 0.004) << c.text;
  }
}

TEST(CssColor, HexIsExact) {
  auto c = parse_css_color("#ff000080");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->r, 1.0f);
  EXPECT_EQ(c->a, 128.0f / 255.0f);
}

// Each text is wrong in one way. The faults are a hex digit count of 2 or 5, a non-hex digit, too
// few or too many channels, an unclosed bracket, or an empty alpha after '/'. Others mix commas
// with spaces, add trailing text, use an unknown function, origin or channel keyword, give a
// percent hue or a unit, or use a bare or incomplete calc.
TEST(CssColor, RejectedTexts) {
  const char* bad[] = {
      "",
      "   ",
      "nonsense",
      "#12",
      "#12345",
      "#gggggg",
      "12345",
      "rgb(1, 2)",
      "rgb(1 2 3 4 5)",
      "rgb(1, 2, 3",
      "rgb(1 2 3 /)",
      "rgb(1, 2 3)",
      "rgb(1 2 3) x",
      "foo(1 2 3)",
      "hsl(10% 50% 50%)",
      "rgb(from nosuch r g b)",
      "rgb(from red x g b)",
      "rgb(from red, r, g, b)",
      "rgb(1px 2 3)",
      "calc(1)",
      "rgb(calc(1 +) 0 0)",
  };
  for (const char* t : bad) EXPECT_FALSE(parse_css_color(t)) << t;
}

// Brackets, calc and from nested thousands deep are refused. Yet 200000 unary minus signs and
// shallow double brackets still parse, so length alone does not lead to a refusal.
TEST(CssColor, DeepNestingIsRefusedNotRecursed) {
  const int n = 200000;
  EXPECT_FALSE(parse_css_color("rgb(calc(" + std::string(n, '(') + "1" + std::string(n, ')') + ") 0 0)"));
  std::string calcs;
  for (int i = 0; i < 20000; ++i) calcs += "calc(";
  EXPECT_FALSE(parse_css_color("rgb(" + calcs + "1" + std::string(20000, ')') + " 0 0)"));
  std::string froms;
  for (int i = 0; i < 20000; ++i) froms += "rgb(from ";
  EXPECT_FALSE(parse_css_color(froms + "red" + std::string(20000, ')')));
  std::string signs;
  for (int i = 0; i < n; ++i) signs += "- ";
  EXPECT_TRUE(parse_css_color("rgb(calc(" + signs + "10) 0 0)"));
  EXPECT_TRUE(parse_css_color("rgb(calc(((1 + 2)) * 10) 0 0)"));
}

}  // namespace
}  // namespace engine
