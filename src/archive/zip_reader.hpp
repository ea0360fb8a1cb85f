#pragma once
// Reading zip archives (OpenRaster pictures, player packages) from a file or
// from bytes in memory. Every read names an upper bound for the entry's
// uncompressed size, so a hostile archive cannot make us allocate without
// limit. Stored and deflated entries go through libzip, which checks their
// CRC; Zstandard entries (method 93), which libzip does not know, are read
// raw, decompressed here and checked against the CRC of the directory.
// libzip is opened at the first open of an archive (zip_library.hpp); when
// it cannot be, every open fails with the loader's reason, as it fails for
// an archive that cannot be read.
//
// Every failure has a kind: `not_found` for an entry that is not there (by
// name or position), `too_large` for one beyond the caller's bound,
// `invalid_input` for an archive that is not what it says (damaged,
// truncated, encrypted, of a method we cannot read, sizes or checksums that
// do not match) and for a path that names no regular file, and the
// system's kind and errno for a failure of the system (an open, a read, a
// write; memory as `io` with ENOMEM).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace archive {

// The Zstandard compression method number of the zip format.
inline constexpr std::uint16_t kMethodZstd = 93;

struct EntryInfo {
  std::string name;
  std::uint64_t size = 0;             // uncompressed size as the directory states it
  std::uint64_t compressed_size = 0;  // as the directory states it
  std::uint16_t method = 0;           // 0 stored, 8 deflate, 93 Zstandard, ...
  std::uint32_t crc = 0;
};

// One open archive. Not safe for concurrent use: reads move libzip's file
// state, so one thread at a time (the reader itself may change threads).
class ZipReader {
 public:
  // Opens the archive at `path`, which must be a regular file.
  static common::Result<ZipReader> open_file(const std::string& path);
  // Opens the archive over `fd` (a regular file), which the reader takes
  // over: it is closed with the reader, or at once when opening fails.
  static common::Result<ZipReader> open_fd(int fd);
  // Opens an archive held in memory; the reader keeps the bytes.
  static common::Result<ZipReader> open_bytes(std::vector<std::uint8_t> bytes);

  ZipReader(ZipReader&& other) noexcept;
  ZipReader& operator=(ZipReader&& other) noexcept;
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;
  ~ZipReader();

  [[nodiscard]] std::size_t entry_count() const;
  // Entry names in directory order (UTF-8; names not flagged as UTF-8 are
  // read as CP437 unless they are valid UTF-8).
  [[nodiscard]] std::vector<std::string> entry_names() const;
  [[nodiscard]] bool contains(std::string_view name) const;
  [[nodiscard]] common::Result<EntryInfo> stat(std::string_view name) const;

  // The whole uncompressed content of the entry named exactly `name`.
  // Fails with "entry not found: NAME" when there is none,
  // "entry too large: NAME" when it holds more than `max_size` bytes,
  // "checksum mismatch: NAME" when the content does not match its CRC, and
  // with other messages for unsupported methods or damaged data.
  common::Result<std::vector<std::uint8_t>> read(std::string_view name, std::uint64_t max_size);

  // The same by position in directory order (0 to entry_count() - 1).
  [[nodiscard]] common::Result<EntryInfo> stat_index(std::size_t index) const;
  // Opens the entry and closes it again, reading nothing of its data: fails
  // as a read would fail to start (an encrypted entry, an unsupported
  // method, a damaged local header).
  common::Status open_index(std::size_t index);
  common::Result<std::vector<std::uint8_t>> read_index(std::size_t index, std::uint64_t max_size);
  // Writes the entry's content to `fd` as it is decompressed, with the
  // checks and errors of `read` (an error may come after part of the
  // content was written, never more than the size the directory states:
  // "inconsistent entry size: NAME" for content beyond it). Write failures
  // give the system's text.
  common::Status copy_index(std::size_t index, int fd, std::uint64_t max_size);

 private:
  struct Impl;
  explicit ZipReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace archive
