/*
 * Implements SipHash-1-3: the key seeds four state words, write feeds the input as little-endian
 * 64-bit words with one compression round each, buffering up to seven leftover bytes in tail_, and
 * finish pads the last word with the length and runs three final rounds on a copy.
 */
#include "common/sip_hash.hpp"

#include <sys/random.h>

#include <bit>
#include <cstring>
#include <random>

namespace common {

namespace {

std::uint64_t rotl(std::uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

}  // namespace

SipKey random_sip_key() {
  std::uint64_t k[2] = {0, 0};
  // Falls back to std::random_device when getrandom does not fill both words.
  if (::getrandom(k, sizeof k, 0) != static_cast<ssize_t>(sizeof k)) {
    std::random_device rd;
    k[0] = (static_cast<std::uint64_t>(rd()) << 32) | rd();
    k[1] = (static_cast<std::uint64_t>(rd()) << 32) | rd();
  }
  return SipKey{k[0], k[1]};
}

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::compress(std::uint64_t m) {
  v3_ ^= m;
  // One compression round.
  v0_ += v1_;
  v1_ = rotl(v1_, 13);
  v1_ ^= v0_;
  v0_ = rotl(v0_, 32);
  v2_ += v3_;
  v3_ = rotl(v3_, 16);
  v3_ ^= v2_;
  v0_ += v3_;
  v3_ = rotl(v3_, 21);
  v3_ ^= v0_;
  v2_ += v1_;
  v1_ = rotl(v1_, 17);
  v1_ ^= v2_;
  v2_ = rotl(v2_, 32);
  v0_ ^= m;
}

void SipHasher13::write(const void* data, std::size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  length_ += len;
  // Completes a partial word first: after writing 3 bytes then 6, the second call moves 5 bytes
  // into tail_, compresses it and keeps the last byte as the new tail.
  if (ntail_) {
    while (len && ntail_ < 8) {
      tail_ |= static_cast<std::uint64_t>(*p++) << (8 * ntail_++);
      --len;
    }
    if (ntail_ < 8) return;
    compress(tail_);
    tail_ = 0;
    ntail_ = 0;
  }
  while (len >= 8) {
    std::uint64_t m;
    std::memcpy(&m, p, 8);
    // Byte-swapped on big-endian hosts so words are read little-endian on any host.
    if constexpr (std::endian::native == std::endian::big) m = __builtin_bswap64(m);
    compress(m);
    p += 8;
    len -= 8;
  }
  while (len) {
    tail_ |= static_cast<std::uint64_t>(*p++) << (8 * ntail_++);
    --len;
  }
}

std::uint64_t SipHasher13::finish() const {
  // Works on a copy, so finish stays const and writing may continue afterwards.
  SipHasher13 s = *this;
  // Only the low byte of the total length goes into the top byte: 11 bytes written give 0x0B above
  // the three tail bytes.
  std::uint64_t b = (static_cast<std::uint64_t>(length_ & 0xFF) << 56) | s.tail_;
  s.compress(b);
  s.v2_ ^= 0xFF;
  for (int i = 0; i < 3; ++i) {
    s.v0_ += s.v1_;
    s.v1_ = rotl(s.v1_, 13);
    s.v1_ ^= s.v0_;
    s.v0_ = rotl(s.v0_, 32);
    s.v2_ += s.v3_;
    s.v3_ = rotl(s.v3_, 16);
    s.v3_ ^= s.v2_;
    s.v0_ += s.v3_;
    s.v3_ = rotl(s.v3_, 21);
    s.v3_ ^= s.v0_;
    s.v2_ += s.v1_;
    s.v1_ = rotl(s.v1_, 17);
    s.v1_ ^= s.v2_;
    s.v2_ = rotl(s.v2_, 32);
  }
  return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
}

}  // namespace common
