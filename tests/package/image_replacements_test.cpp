// Pointing scene texts at the extracted pictures.

#include "package/image_replacements.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "common/json_writer.hpp"

namespace {

using package::apply_image_replacements;
using package::image_replacements;
using package::ImagePathReplacer;
using package::ReplacementPair;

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

// The replacement done the plain way, one key after the other at every
// place: each key and its escaped form, longest first, of equal length in
// the order of the pairs, the escaped form before the key.
std::string escaped(std::string_view s) {
  std::string quoted;
  common::append_json_string(quoted, s);
  return quoted.substr(1, quoted.size() - 2);
}

std::string replaced_plainly(std::string_view text, const std::vector<ReplacementPair>& pairs) {
  std::vector<std::pair<std::string, std::string>> patterns;
  for (const ReplacementPair& p : pairs) {
    if (p.key.empty()) continue;
    if (escaped(p.key) != p.key) patterns.emplace_back(escaped(p.key), escaped(p.path_text));
    patterns.emplace_back(p.key, escaped(p.path_text));
  }
  std::stable_sort(patterns.begin(), patterns.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto hit = std::find_if(patterns.begin(), patterns.end(),
                                  [&](const auto& p) { return text.substr(i, p.first.size()) == p.first; });
    if (hit == patterns.end()) {
      out += text[i++];
    } else {
      out += hit->second;
      i += hit->first.size();
    }
  }
  return out;
}

// The replacer gives what the plain way gives, byte for byte, where keys
// overlap, are prefixes or suffixes of one another, repeat, stand at the
// ends, hold escapes or multibyte characters, or are longer than what the
// replacer scans at once.
TEST(ImageReplacements, SameAsReplacingKeyByKey) {
  const std::string stretch(1 << 16, 'x');
  const std::string long_key = std::string(70000, 'y') + "z";
  struct Case {
    const char* what;
    std::vector<ReplacementPair> pairs;
    std::vector<std::string> texts;
  } cases[] = {
      {"overlapping", {{"ab", "1"}, {"bc", "2"}, {"cab", "3"}}, {"abc", "xbcab", "cabc", "ababcbc", "bcab"}},
      {"prefixes", {{"a", "1"}, {"aa", "2"}, {"aaa", "3"}}, {"a", "aa", "aaaa", "aaaaaaa", "baaab"}},
      {"suffixes", {{"abc", "1"}, {"bc", "2"}, {"c", "3"}}, {"abcbcc", "cbabc", "ccc", "ab"}},
      {"nested", {{"abcd", "1"}, {"bc", "2"}, {"abcde", "3"}}, {"abcdabcdeabc", "bcbcd", "abcdd"}},
      {"no text", {{"a", "1"}}, {""}},
      {"no pairs", {}, {"abc", ""}},
      {"at the ends",
       {{"img/a.png", "/d/0"}},
       {"img/a.png", "img/a.pngimg/a.png", "img/a.png x img/a.png", "img/a.pn"}},
      {"a key repeated", {{"k", "first"}, {"k", "second"}}, {"kk", "xkx"}},
      {"a key that is another's escaped form",
       {{"a\"b", "quote"}, {"a\\\"b", "backslash quote"}},
       {"a\\\"b", "a\"b", "a\\\\\"b"}},
      {"escapes", {{"a\\b", "1"}, {"\n", "2"}, {"c\x01", "3"}}, {"a\\\\b a\\b \\n \n c\\u0001 c\x01"}},
      {"multibyte",
       {{"\u00e9.png", "/d/1"}, {"\u00e9", "/d/2"}, {"\u65e5\u672c/x.png", "/d/3"}, {"\xa9", "/d/4"}},
       {"\u00e9.png \u00e9 \u65e5\u672c/x.png \u65e5\u672c/x", "\u00e9\u00e9.pn", "\u00a9"}},
      {"longer than the text", {{"abcdef", "1"}}, {"abc", "abcde"}},
      {"a key inside a path", {{"a", "/d/images/a"}, {"images", "/e"}}, {"a images a"}},
      {"sharing the first byte",
       {{"k1", "1"}, {"k12", "2"}, {"k123", "3"}, {"k2", "4"}, {"k", "5"}},
       {"k1k12k123k1234k2k3kkk", "kkk1"}},
      {"across the scanned stretches",
       {{"abc", "1"}, {"xab", "2"}, {long_key, "3"}, {"yz", "4"}},
       {stretch.substr(1) + "abc" + stretch, stretch + long_key + "abc",
        std::string(140001, 'y') + "z" + long_key, stretch + stretch.substr(2) + "abcyz"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ImagePathReplacer replacer(c.pairs);
    for (const std::string& text : c.texts) {
      const std::string expected = replaced_plainly(text, c.pairs);
      EXPECT_EQ(replacer.apply(text, kNoBound), expected) << text.substr(0, 80);
      EXPECT_EQ(replacer.replaced_size(text, kNoBound), expected.size());
    }
  }
}

// The same on texts and keys drawn from a few pieces that make overlaps,
// escapes and multibyte characters likely.
TEST(ImageReplacements, SameAsReplacingKeyByKeyOnDrawnTexts) {
  const std::vector<std::string> pieces = {"a", "b", "ab", "\\", "\"", "\u00e9", "\n", "/"};
  std::mt19937 random(35);
  const auto drawn = [&](std::size_t max_pieces) {
    std::string s;
    for (std::size_t n = random() % (max_pieces + 1); n > 0; --n) s += pieces[random() % pieces.size()];
    return s;
  };
  for (int round = 0; round < 2000; ++round) {
    std::vector<ReplacementPair> pairs;
    for (std::size_t n = random() % 8; n > 0; --n) pairs.push_back({drawn(4), "/d/" + std::to_string(n)});
    const std::string text = drawn(round % 10 == 0 ? 2000 : 40);
    ASSERT_EQ(ImagePathReplacer(pairs).apply(text, kNoBound), replaced_plainly(text, pairs)) << text;
  }
}

}  // namespace
