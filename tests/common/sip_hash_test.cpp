// The keyed hash: the same bytes under the same key hash alike however they
// are split into writes; another key, another length or another byte hash
// differently.

#include "common/sip_hash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace {

std::uint64_t hash_whole(const std::string& bytes, std::uint64_t k0 = 1, std::uint64_t k1 = 2) {
  common::SipHasher13 h(k0, k1);
  h.write(bytes.data(), bytes.size());
  return h.finish();
}

TEST(SipHasher13, SplitWritesHashAsOne) {
  const std::string text = "The quick brown fox jumps over the lazy dog, twice over.";
  for (std::size_t n = 0; n <= text.size(); ++n) {
    const std::string bytes = text.substr(0, n);
    const std::uint64_t whole = hash_whole(bytes);
    for (std::size_t cut = 0; cut <= n; ++cut) {
      common::SipHasher13 h(1, 2);
      h.write(bytes.data(), cut);
      h.write(bytes.data() + cut, n - cut);
      EXPECT_EQ(h.finish(), whole) << n << " cut at " << cut;
    }
  }
  // finish() leaves the state as it was: more bytes may follow.
  common::SipHasher13 h(1, 2);
  h.write("ab", 2);
  (void)h.finish();
  h.write("c", 1);
  EXPECT_EQ(h.finish(), hash_whole("abc"));
}

TEST(SipHasher13, KeysLengthsAndBytesAllCount) {
  std::set<std::uint64_t> seen;
  for (const std::string& s : {std::string(), std::string(1, '\0'), std::string(2, '\0'), std::string("a"),
                               std::string("b"), std::string("abcdefgh"), std::string("abcdefgi")}) {
    EXPECT_TRUE(seen.insert(hash_whole(s)).second) << s.size();
  }
  EXPECT_NE(hash_whole("abc", 1, 2), hash_whole("abc", 2, 1));
  common::SipHasher13 bytes(1, 2), words(1, 2);
  bytes.write_u8(7);
  words.write_u64(7);
  EXPECT_NE(bytes.finish(), words.finish());
}

}  // namespace
