// The manifest: the compact form the writer gives, and the two forms the
// player reads with the JSON reader's messages.

#include "package/package_config.hpp"

#include <gtest/gtest.h>

namespace {

using package::PackageConfig;
using package::parse_package_config;
using package::write_package_config;

// The writer adds no spaces and keeps the member order scenes, fps, image_map, while image_map
// keys come out in std::map's sorted order, so "./x/\t" precedes "img/..."; the tab, quotes and
// backslash are escaped and the non-ASCII letter is written as is.
TEST(PackageConfig, WrittenCompactInMemberOrder) {
  PackageConfig c;
  c.scenes = {"scenes/s0.json", "scenes/s1.json"};
  c.fps = 0;
  // The second key holds a real tab character, and the first holds a quote pair and a backslash,
  // so both keys exercise string escaping.
  c.image_map = {{"img/ä \"q\"\\.png", "images/0.png"}, {"./x/\t", "images/1"}};
  EXPECT_EQ(write_package_config(c),
            R"({"scenes":["scenes/s0.json","scenes/s1.json"],"fps":0,"image_map":{"./x/\t":"images/1",)"
            R"("img/ä \"q\"\\.png":"images/0.png"}})");
  // A default PackageConfig still writes all three members: fps as 0 and both containers empty.
  EXPECT_EQ(write_package_config(PackageConfig{}), R"({"scenes":[],"fps":0,"image_map":{}})");

  // Round trip: the writer's output parses back to equal scenes and image_map.
  auto back = parse_package_config(write_package_config(c));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back->scenes, c.scenes);
  EXPECT_EQ(back->image_map, c.image_map);
}

TEST(PackageConfig, ObjectAndArrayForms) {
  // The object form accepts members in any order, skips unknown members whatever their value, and
  // lets the last of repeated image_map keys win ("images/9" then "images/0" gives "images/0");
  // the array form takes exactly scenes, fps, image_map in that order, with whitespace allowed
  // around tokens.
  const char* forms[] = {
      R"({"fps":30,"image_map":{"a":"images/0"},"scenes":["s"]})",
      R"( {"extra":[1,{"x":null}],"scenes":["s"],"image_map":{"a":"images/9","a":"images/0"},"fps":30} )",
      R"([["s"],30,{"a":"images/0"}])",
      "\n[ [\"s\"] , 30 , {\"a\" : \"images/0\"} ]\n",
  };
  for (const char* text : forms) {
    auto c = parse_package_config(text);
    ASSERT_TRUE(c.ok()) << text << ": " << c.error().message;
    EXPECT_EQ(c->scenes, std::vector<std::string>{"s"}) << text;
    EXPECT_EQ(c->fps, 30u);
    EXPECT_EQ(c->image_map, (std::map<std::string, std::string>{{"a", "images/0"}})) << text;
  }
  // fps accepts the whole u32 range, from 0 up to 4294967295.
  auto zero = parse_package_config(R"({"scenes":[],"fps":0,"image_map":{}})");
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(zero->fps, 0u);
  auto max = parse_package_config(R"({"scenes":[],"fps":4294967295,"image_map":{}})");
  ASSERT_TRUE(max.ok());
  EXPECT_EQ(max->fps, 4294967295u);
}

// Each message names what was found and what was expected, then a position; the column counts
// characters up to where the fault was detected, e.g. 9 for the closing brace of {"fps":1}, and 0
// for empty input.
TEST(PackageConfig, ErrorsNameWhatWasExpected) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"fps":1})", "missing field `scenes` at line 1 column 9"},
      {R"({"image_map":{},"scenes":[]})", "missing field `fps` at line 1 column 28"},
      {R"({"scenes":[],"fps":1})", "missing field `image_map` at line 1 column 21"},
      {R"({"scenes":[],"scenes":[]})", "duplicate field `scenes` at line 1 column 21"},
      {R"({"scenes":[1],"fps":1,"image_map":{}})",
       "invalid type: integer `1`, expected a string at line 1 column 12"},
      {R"({"scenes":"s","fps":1,"image_map":{}})",
       "invalid type: string \"s\", expected a sequence at line 1 column 13"},
      {R"({"scenes":[],"fps":-1,"image_map":{}})",
       "invalid value: integer `-1`, expected u32 at line 1 column 21"},
      {R"({"scenes":[],"fps":4294967296,"image_map":{}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 29"},
      {R"({"scenes":[],"fps":1.5,"image_map":{}})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 22"},
      {R"({"scenes":[],"fps":1,"image_map":{"a":2}})",
       "invalid type: integer `2`, expected a string at line 1 column 39"},
      {R"({"scenes":[],"fps":1,"image_map":[]})",
       "invalid type: sequence, expected a map at line 1 column 33"},
      {R"([[],1])", "invalid length 2, expected struct PackageConfig with 3 elements at line 1 column 6"},
      {R"([])", "invalid length 0, expected struct PackageConfig with 3 elements at line 1 column 2"},
      {R"([[],1,{},4])", "trailing characters at line 1 column 10"},
      {"5", "invalid type: integer `5`, expected struct PackageConfig at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"scenes":[],"fps":1,"image_map":{}} x)", "trailing characters at line 1 column 38"},
  };
  // Every case must fail with exactly the listed text.
  for (const Case& c : cases) {
    auto r = parse_package_config(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

}  // namespace
