#pragma once
// Writes small zip archives byte by byte for tests, with any compression
// method, including Zstandard (93), which no packaged tool writes, and with
// deliberately wrong checksums or sizes.

#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

enum class ZipMethod : std::uint16_t { Stored = 0, Deflate = 8, Zstd = 93 };

struct ZipEntrySpec {
  std::string name;
  std::vector<std::uint8_t> data;  // uncompressed content
  ZipMethod method = ZipMethod::Deflate;
  bool corrupt_crc = false;
  // When set, the stated uncompressed size instead of the true one.
  std::int64_t stated_size = -1;
};

inline std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

inline std::vector<std::uint8_t> deflate_raw(const std::vector<std::uint8_t>& in) {
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflate");
  std::vector<std::uint8_t> out(deflateBound(&zs, in.size()) + 16);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline std::vector<std::uint8_t> gzip(const std::vector<std::uint8_t>& in, int level = 6) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip");
  std::vector<std::uint8_t> out(deflateBound(&zs, in.size()) + 64);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("gzip");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline std::vector<std::uint8_t> zstd_compress(const std::vector<std::uint8_t>& in) {
  std::vector<std::uint8_t> out(ZSTD_compressBound(in.size()));
  const std::size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd");
  out.resize(n);
  return out;
}

inline std::vector<std::uint8_t> make_zip(const std::vector<ZipEntrySpec>& entries) {
  std::vector<std::uint8_t> out, central;
  auto put16 = [](std::vector<std::uint8_t>& v, std::uint32_t x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
  };
  auto put32 = [&](std::vector<std::uint8_t>& v, std::uint32_t x) {
    put16(v, x & 0xffff);
    put16(v, x >> 16);
  };
  for (const ZipEntrySpec& e : entries) {
    std::vector<std::uint8_t> comp;
    switch (e.method) {
      case ZipMethod::Stored:
        comp = e.data;
        break;
      case ZipMethod::Deflate:
        comp = deflate_raw(e.data);
        break;
      case ZipMethod::Zstd:
        comp = zstd_compress(e.data);
        break;
    }
    std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(0L, e.data.data(), static_cast<uInt>(e.data.size())));
    if (e.corrupt_crc) crc ^= 0x5a5a5a5a;
    const auto size = static_cast<std::uint32_t>(
        e.stated_size >= 0 ? e.stated_size : static_cast<std::int64_t>(e.data.size()));
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto method = static_cast<std::uint16_t>(e.method);
    const std::uint16_t version = method == 93 ? 63 : 20;
    // Local file header.
    put32(out, 0x04034b50);
    put16(out, version);
    put16(out, 0x0800);  // UTF-8 names
    put16(out, method);
    put16(out, 0);
    put16(out, 0x21);  // 1980-01-01
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(comp.size()));
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), comp.begin(), comp.end());
    // Central directory record.
    put32(central, 0x02014b50);
    put16(central, version);
    put16(central, version);
    put16(central, 0x0800);
    put16(central, method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(comp.size()));
    put32(central, size);
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central.insert(central.end(), e.name.begin(), e.name.end());
  }
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

}  // namespace test_support
