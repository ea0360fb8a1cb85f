#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/debug_text.hpp"
#include "common/float_text.hpp"
#include "common/json_errors.hpp"
#include "common/utf8.hpp"

namespace {

TEST(FloatText, DebugForm) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.5, "0.5"},
      {3.0, "3.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e20, "1e20"},
      {1.5e16, "1.5e16"},
      {0.0001, "0.0001"},
      {0.00001, "1e-5"},
      {0.000015, "1.5e-5"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "NaN"},
  };
  for (auto [v, text] : cases) EXPECT_EQ(common::f64_debug(v), text) << text;
  EXPECT_EQ(common::f32_debug(128.0f / 255.0f), "0.5019608");
  EXPECT_EQ(common::f32_debug(1.0f), "1.0");
  EXPECT_EQ(common::f32_debug(0.1f), "0.1");
}

TEST(FloatText, ShortFormOfMessages) {
  const std::pair<double, const char*> cases[] = {
      {3.0, "3.0"},       {-0.0, "-0.0"},
      {2.5, "2.5"},       {0.00001, "0.00001"},
      {0.000001, "1e-6"}, {1e15, "1000000000000000.0"},
      {1e16, "1e16"},     {18446744073709551616.0, "1.8446744073709552e19"},
  };
  for (auto [v, text] : cases) EXPECT_EQ(common::f64_short(v), text) << text;
}

TEST(DebugText, QuotesAndEscapes) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"t\tr\rn\n", "\"t\\tr\\rn\\n\""},
      {std::string_view("\0", 1).data(), "\"\""},  // empty C string: stays empty
      {"it's", "\"it's\""},
      {"\x1b[0m", "\"\\u{1b}[0m\""},
      {"\x7f", "\"\\u{7f}\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"e\xcc\x81", "\"e\\u{301}\""},     // combining acute accent
      {"\xc2\xa0", "\"\\u{a0}\""},        // no-break space is not printable here
      {"\xe2\x80\x8b", "\"\\u{200b}\""},  // zero width space (format)
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(common::debug_str(in), out) << in;
  EXPECT_EQ(common::debug_str(std::string_view("a\0b", 3)), "\"a\\0b\"");
}

// Every text walk decodes alike: ill-formed sequences give U+FFFD one byte
// at a time.
TEST(Utf8, CodePointsAndIllFormedBytes) {
  const struct {
    std::string_view bytes;
    std::u32string code_points;
    bool valid;
  } cases[] = {
      {"a\xc3\xa9\xe2\x80\x8c\xf0\x9f\x98\x80", U"a\u00e9\u200c\U0001F600", true},
      {"\xc0\x80", U"\uFFFD\uFFFD", false},                      // overlong
      {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD", false},            // a surrogate
      {"\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // beyond U+10FFFF
      {"\xe2\x80", U"\uFFFD\uFFFD", false},                      // cut short
      {"\xffx", U"\uFFFDx", false},
  };
  for (const auto& c : cases) {
    std::u32string got;
    for (std::size_t i = 0; i < c.bytes.size();) got.push_back(common::next_code_point(c.bytes, i));
    EXPECT_EQ(got, c.code_points) << c.bytes;
    EXPECT_EQ(common::is_valid_utf8(c.bytes), c.valid) << c.bytes;
  }
  EXPECT_EQ(common::utf8_lossy(std::string("\xc0\x80") + "a"), std::string("\xef\xbf\xbd\xef\xbf\xbd") + "a");
}

// Lossy conversion replaces each maximal subpart of an ill-formed sequence
// (the longest start of a well-formed sequence, else one byte) by one
// U+FFFD, as the Unicode standard recommends; "#" stands for U+FFFD here.
TEST(Utf8, LossyReplacesEachMaximalSubpartOnce) {
  const struct {
    std::string_view bytes;
    std::string_view want;
  } cases[] = {
      {"plain", "plain"},
      {"a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbf",
       "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbf"},
      {"\xe2\x82"
       "a",
       "#a"},  // a three-byte sequence cut short: one
      {"\xf0\x9f\x98"
       "a",
       "#a"},                 // a four-byte one likewise
      {"ab\xe2\x82", "ab#"},  // cut short by the end of the text
      {"\xf0\x9f", "#"},
      {"\xc0\x80"
       "a",
       "##a"},  // C0 never starts a sequence
      {"\xc1\xbf", "##"},
      {"\xe0\x80\x80", "###"},  // overlong: E0 needs A0..BF next
      {"\xe0\xa0", "#"},        // but E0 A0 is a good start
      {"\xed\xa0\x80", "###"},  // a surrogate: ED needs 80..9F next
      {"\xed\x9f", "#"},
      {"\xf0\x80\x80\x80", "####"},  // overlong four bytes
      {"\xf4\x90\x80\x80", "####"},  // beyond U+10FFFF
      {"\xf4\x8f\xbf", "#"},         // a good start of U+10FFFF
      {"\xf5\x80", "##"},
      {"\xf8\x88\x80\x80\x80", "#####"},  // five-byte forms are gone
      {"\xff\xfe", "##"},
      {"\x80\xbf", "##"},  // continuation bytes alone
      {"\xc3"
       "a\xc3",
       "#a#"},
      {"\xe2\x82\xe2\x82\xac", "#\xe2\x82\xac"},
      // The standard's own example (Unicode 3.9, U+FFFD substitution).
      {"\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64", "a###b#c##d"},
  };
  for (const auto& c : cases) {
    std::string want;
    for (char ch : c.want) {
      if (ch == '#') {
        want += "\xef\xbf\xbd";
      } else {
        want += ch;
      }
    }
    EXPECT_EQ(common::utf8_lossy(c.bytes), want) << c.bytes;
    EXPECT_TRUE(common::is_valid_utf8(common::utf8_lossy(c.bytes)));
  }
}

TEST(Utf8, AppendsEachLengthAndDecodesBack) {
  const char32_t cps[] = {U'A',   0x7F,   0x80,   0xE9,    0x7FF,   0x800,
                          0x20AC, 0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
  const std::size_t lengths[] = {1, 1, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4};
  for (std::size_t k = 0; k < std::size(cps); ++k) {
    std::string out = "x";
    common::append_utf8(out, cps[k]);
    EXPECT_EQ(out.size(), 1 + lengths[k]) << std::hex << static_cast<std::uint32_t>(cps[k]);
    std::size_t i = 1;
    EXPECT_EQ(common::decode_utf8(out, i), static_cast<int>(cps[k]));
    EXPECT_EQ(i, out.size());
  }
  std::string euro;
  common::append_utf8(euro, 0x20AC);
  EXPECT_EQ(euro, "\xe2\x82\xac");
}

TEST(JsonMessages, Forms) {
  using namespace common::json;
  EXPECT_EQ(unknown_variant("x", {"a", "b", "c"}).message,
            "unknown variant `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(unknown_variant("x", {"a", "b"}).message, "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(invalid_length(1, "struct X with 3 elements").message,
            "invalid length 1, expected struct X with 3 elements");
  EXPECT_EQ(elements_in_sequence(1), "1 element in sequence");
  EXPECT_EQ(elements_in_sequence(4), "4 elements in sequence");
  EXPECT_EQ(at_position("m", "ab\ncd", 4).message, "m at line 2 column 1");
}

}  // namespace
