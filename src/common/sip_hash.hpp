#pragma once
// SipHash-1-3 under a 128-bit key: a keyed hash of byte streams for hash
// tables whose keys come from outside (text, file names), so that nobody can
// choose keys that all land in one bucket.
//
//   common::SipHasher13 h(k0, k1);
//   h.write(text.data(), text.size());
//   h.write_u8(0xFF);
//   std::uint64_t hash = h.finish();

#include <cstddef>
#include <cstdint>

namespace common {

// A fresh random key from the kernel's generator (std::random_device when
// that fails), drawn once per table.
struct SipKey {
  std::uint64_t k0 = 0, k1 = 0;
};
SipKey random_sip_key();

class SipHasher13 {
 public:
  SipHasher13(std::uint64_t k0, std::uint64_t k1);
  void write(const void* data, std::size_t len);
  void write_u8(std::uint8_t v) { write(&v, 1); }
  void write_u64(std::uint64_t v) { write(&v, 8); }
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  std::size_t ntail_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace common
