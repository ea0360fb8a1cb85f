/*
 * Builds small zip archives in memory for tests. make_zip compresses each ZipEntrySpec's data with
 * its method, takes the CRC-32 of the uncompressed data, applies any requested corruption of the
 * checksum or stated size, and passes the finished bytes to archive::ZipWriter as raw entries,
 * which it then finishes. gzip is a separate helper that no other function here calls. Any zlib,
 * Zstandard or writer failure throws std::runtime_error.
 */
#pragma once
// Small zip archives for tests, in memory, with any compression method,
// including Zstandard (93), which no packaged tool writes, and with
// deliberately wrong checksums, sizes or flags (the archive writer's raw
// entries).

#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zip_writer.hpp"

namespace test_support {

using archive::ZipMethod;

struct ZipEntrySpec {
  std::string name;
  std::vector<std::uint8_t> data;  // uncompressed content
  ZipMethod method = ZipMethod::Deflate;
  // When true, the CRC is XORed with 0x5a5a5a5a, so the stored value always differs from the true
  // one.
  bool corrupt_crc = false;
  // When set, the stated uncompressed size instead of the true one.
  std::int64_t stated_size = -1;
  // General purpose flags (bit 0: encrypted).
  std::uint16_t flags = 0;
};

inline std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

inline std::vector<std::uint8_t> deflate_raw(const std::vector<std::uint8_t>& in) {
  z_stream zs{};
  // Window bits of -15 select raw deflate with no zlib header or trailer, the form a zip entry
  // holds.
  if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflate");
  // deflateBound is the worst-case output size, so a single Z_FINISH call can finish; otherwise it
  // throws.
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
  // Window bits of 31 (15 + 16) make zlib write a gzip header and trailer.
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
  // Compression level 3.
  const std::size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd");
  out.resize(n);
  return out;
}

inline std::vector<std::uint8_t> make_zip(const std::vector<ZipEntrySpec>& entries) {
  std::vector<std::uint8_t> out;
  // The writer is given out, which is returned only after finish succeeds.
  archive::ZipWriter zip = archive::ZipWriter::to_memory(out);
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
    // A negative stated_size means the true size. Values above 0xffffffff are truncated by the
    // 32-bit cast.
    const auto size = static_cast<std::uint32_t>(
        e.stated_size >= 0 ? e.stated_size : static_cast<std::int64_t>(e.data.size()));
    archive::RawZipEntry raw{e.name, e.method, e.flags, crc, size, comp};
    if (!zip.add_raw(raw).ok()) throw std::runtime_error("zip entry");
  }
  if (!zip.finish().ok()) throw std::runtime_error("zip");
  return out;
}

}  // namespace test_support
