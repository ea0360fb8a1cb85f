#pragma once
// Writing zip archives (player packages) to a file descriptor or to memory.
// Entries are streamed: start an entry, append its bytes, start the next;
// `finish` writes the central directory, which lists the entries in the
// order they were written. Every entry is deflated (zlib, level 6 unless
// the settings say otherwise) or stored, carries the same MS-DOS time and
// external attributes, and a CRC-32.
//
// No ZIP64 form is ever written: an entry or an archive over 4294967295
// bytes, or more than 65535 entries, fails with an error. A failure is
// final: every later call returns it again, and the output is not a
// complete archive.
//
//   ZipWriter zip = ZipWriter::to_fd(fd, {.time = dos_time_from_unix(now)});
//   QM_TRY_VOID(zip.start_entry("scenes/s0.json"));
//   QM_TRY_VOID(zip.write(text));
//   QM_TRY_VOID(zip.finish());

#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace archive {

enum class ZipMethod : std::uint16_t { Stored = 0, Deflate = 8, Zstd = 93 };

// An MS-DOS date and time as the zip headers hold them: 2-second steps,
// 1980 to 2107.
struct DosTime {
  std::uint16_t time = 0;       // hour << 11 | minute << 5 | second / 2
  std::uint16_t date = 0x0021;  // (year - 1980) << 9 | month << 5 | day
};

// The UTC calendar time of `seconds` since the Unix epoch, seconds rounded
// down to even; a time before 1980 or after 2107 is 1980-01-01 00:00:00.
DosTime dos_time_from_unix(std::int64_t seconds);

struct ZipSettings {
  ZipMethod method = ZipMethod::Deflate;  // Stored or Deflate
  int level = 6;                          // Deflate's level
  DosTime time;
  // A regular file, read and write for the owner, read for the others
  // (Unix mode 0100644 in the upper half).
  std::uint32_t external_attributes = 0x81A40000;
  // Format limits; smaller ones let tests reach them without gigabytes.
  std::uint64_t max_entry_bytes = 0xFFFFFFFF;    // uncompressed and compressed size of one entry
  std::uint64_t max_archive_bytes = 0xFFFFFFFF;  // offsets and the directory's end
  std::size_t max_entries = 0xFFFF;
};

// An entry whose data is already compressed, written as given: for
// archives made to test readers (other methods, wrong checksums or sizes,
// flags such as encryption).
struct RawZipEntry {
  std::string name;
  ZipMethod method = ZipMethod::Stored;
  std::uint16_t flags = 0;  // general purpose flags; bit 11 (UTF-8 name) is added for non-ASCII names
  std::uint32_t crc = 0;
  std::uint32_t uncompressed_size = 0;
  std::span<const std::uint8_t> data;  // the compressed bytes
};

class ZipWriter {
 public:
  // Writes at the offsets 0, 1, ... of `fd` (a regular file; positioned
  // writes, so the descriptor's offset does not matter). `fd` stays the
  // caller's.
  static ZipWriter to_fd(int fd, const ZipSettings& settings = {});
  // Appends to `out`, which must outlive the writer.
  static ZipWriter to_memory(std::vector<std::uint8_t>& out, const ZipSettings& settings = {});

  ZipWriter(ZipWriter&& other) noexcept;
  ZipWriter& operator=(ZipWriter&& other) noexcept;
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;
  ~ZipWriter();

  // Ends the current entry (if any) and starts the entry `name`.
  common::Status start_entry(std::string_view name);
  // Appends to the current entry.
  common::Status write(std::span<const std::uint8_t> bytes);
  common::Status write(std::string_view bytes);
  // Ends the current entry (if any) and writes `entry` whole.
  common::Status add_raw(const RawZipEntry& entry);
  // Ends the current entry (if any) and writes the central directory. The
  // writer takes no more entries afterwards.
  common::Status finish();

 private:
  struct Impl;
  explicit ZipWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace archive
