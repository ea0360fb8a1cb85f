// The trim of optional whitespace: spaces and tabs go from both ends, and
// nothing else does.

#include "common/trim.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(TrimOws, SpacesAndTabsGoFromBothEndsOnly) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t \t", ""},
      {"chunked", "chunked"},
      {" \tchunked\t ", "chunked"},
      {"a b\tc", "a b\tc"},        // inner whitespace stays
      {"\r\nkey\n", "\r\nkey\n"},  // line ends and other whitespace are not optional whitespace
      {"\v x \f", "\v x \f"},
      {std::string_view("\0 a \0", 5), std::string_view("\0 a \0", 5)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common::trim_ows(c.in), c.out) << '"' << c.in << '"';
  }
}

TEST(TrimOws, TheResultViewsTheInput) {
  const std::string_view in = "  value\t";
  const std::string_view out = common::trim_ows(in);
  EXPECT_EQ(out.data(), in.data() + 2);
  EXPECT_EQ(out.size(), 5u);
}

}  // namespace
