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

// What the encoder writes for some number of bytes is recognised, and
// nothing else: another length, a character outside the alphabet, padding
// in the wrong place or bits set past the last byte.
TEST(Base64, RecognisesTheEncodingOfAGivenSize) {
  struct Case {
    std::string text;
    std::size_t size;
    bool is;
  };
  const Case cases[] = {
      {"", 0, true},
      {"Zg==", 1, true},
      {"Zm8=", 2, true},
      {"Zm9v", 3, true},
      {"dGhlIHNhbXBsZSBub25jZQ==", 16, true},
      {"+/+/+/+/+/+/+/+/+/+/+w==", 16, true},
      {"AAAAAAAAAAAAAAAAAAAAAA==", 16, true},
      {"dGhlIHNhbXBsZSBub25jZQ==", 15, false},
      {"dGhlIHNhbXBsZSBub25jZQ=", 16, false},
      {"dGhlIHNhbXBsZSBub25jZQ", 16, false},
      {"dGhlIHNhbXBsZSBub25jZQ===", 16, false},
      {"dGhlIHNhbXBsZSBub25jZR==", 16, false},  // bits past the 16th byte
      {"dGhlIHNhbXBsZSBub25jZ===", 16, false},
      {"dGhlIHNhbXBsZSBub25j=Q==", 16, false},
      {"dGhlIHNhbXBsZSBub25jZQ-_", 16, false},
      {"dGhlIHNhbXBsZSBub25j ZQ=", 16, false},
      {"dGhlIHNhbXBsZSBub25jZQAA", 16, false},
      {"Zm9=", 2, false},  // bits past the 2nd byte
      {"Zm8=", 1, false},
      {"Zh==", 1, false},
      {"Zm9v", 2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common::is_base64_of_size(c.text, c.size), c.is) << c.text << " " << c.size;
  }
  // Whatever the bytes, the encoder's text is recognised.
  for (std::size_t size = 0; size < 20; ++size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(0xff - 13 * i);
    EXPECT_TRUE(common::is_base64_of_size(common::base64(bytes), size)) << size;
  }
}

}  // namespace
