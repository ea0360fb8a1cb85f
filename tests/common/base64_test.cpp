#include "common/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string b64(const std::string& s) {
  return common::base64(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// The test vectors of RFC 4648 section 10, and bytes that use the last
// two letters of the alphabet.
TEST(Base64, StandardAlphabetWithPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
      {std::string("\0\0\0\0", 4), "AAAAAA=="},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(b64(in), out) << out;
    EXPECT_EQ(common::base64_length(in.size()), out.size());
  }
}

TEST(Base64, AppendsAfterExistingText) {
  std::string out = "png:";
  const std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G'};
  common::append_base64(out, bytes);
  EXPECT_EQ(out, "png:iVBORw==");
}

}  // namespace
