// Pointing scene texts at the extracted pictures.

#include "player/package/image_replacements.hpp"

#include <gtest/gtest.h>

namespace {

using player::apply_image_replacements;
using player::image_replacements;
using player::ReplacementPair;

constexpr std::uint64_t kNoBound = ~std::uint64_t{0};

TEST(ImageReplacements, OnePairPerNonEmptyKey) {
  const std::map<std::string, std::string> map = {
      {"", "images/0"}, {"img/a.png", "images/1.png"}, {"b", "images\\sub\\2"}};
  const auto pairs = image_replacements(map, "/tmp/qp-1");
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].key, "b");
  EXPECT_EQ(pairs[0].path_text, "/tmp/qp-1/images/sub/2");
  EXPECT_EQ(pairs[1].key, "img/a.png");
  EXPECT_EQ(pairs[1].path_text, "/tmp/qp-1/images/1.png");
  // What cannot be shown as text becomes U+FFFD.
  EXPECT_EQ(image_replacements({{"k", "images/\xff"}}, "/d")[0].path_text, "/d/images/\xEF\xBF\xBD");
}

TEST(ImageReplacements, EveryOccurrenceOnceLongestFirst) {
  const std::vector<ReplacementPair> pairs = {
      {"a.png", "/x/images/0.png"},
      {"img/a.png", "/x/images/1.png"},
      // This key occurs inside the other pairs' path texts: replaced text is
      // never searched again, so they stay whole.
      {"images/0.png", "/x/images/2.png"},
      {"", "/never"},  // the empty key would match everywhere
  };
  EXPECT_EQ(
      apply_image_replacements(R"({"path":"img/a.png","t":"see a.png and a.png","q":"images/0.png"})", pairs,
                               kNoBound),
      R"({"path":"/x/images/1.png","t":"see /x/images/0.png and /x/images/0.png","q":"/x/images/2.png"})");
  EXPECT_EQ(apply_image_replacements("no keys here", pairs, kNoBound), "no keys here");
  EXPECT_EQ(apply_image_replacements("", pairs, kNoBound), "");
  EXPECT_EQ(apply_image_replacements("a.pn", pairs, kNoBound), "a.pn");
}

// A key holding a backslash or a quotation mark stands escaped in the JSON
// text; the inserted path is escaped for the string it lands in.
TEST(ImageReplacements, EscapedForms) {
  const std::vector<ReplacementPair> pairs = {
      {"img\\a \"1\".png", "/x/images/0.png"},
      {"b.png", "/tmp/we\"ird/images/1.png"},
  };
  EXPECT_EQ(apply_image_replacements(R"(["img\\a \"1\".png","b.png"])", pairs, kNoBound),
            R"(["/x/images/0.png","/tmp/we\"ird/images/1.png"])");
}

// A short key replaced by a long path grows the text many times over; a
// result past the bound is refused, not built.
TEST(ImageReplacements, ResultPastTheBoundIsRefused) {
  const std::vector<ReplacementPair> pairs = {{"a", std::string(1000, 'p')}, {"bb", "q"}};
  struct Case {
    std::string text;
    std::uint64_t max_size;
    std::optional<std::size_t> size;  // none: refused
  } cases[] = {
      {"aaaa", 4000, 4000},
      {"aaaa", 3999, std::nullopt},
      {"xaxa", 2001, std::nullopt},
      {"xaxa", 2002, 2002},
      {"bbbb", 2, 2},  // shrinking
      {"bbbb", 1, std::nullopt},
      {"xyz", 2, std::nullopt},  // no key at all
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> out = apply_image_replacements(c.text, pairs, c.max_size);
    ASSERT_EQ(out.has_value(), c.size.has_value()) << c.text << " within " << c.max_size;
    if (out) {
      EXPECT_EQ(out->size(), *c.size) << c.text;
    }
  }
  EXPECT_EQ(apply_image_replacements("xab", pairs, 1002), "x" + std::string(1000, 'p') + "b");
}

}  // namespace
