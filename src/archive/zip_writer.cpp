/*
 * Builds a zip archive in one forward pass into a file descriptor or a memory vector, without
 * ZIP64. Each entry's local header goes out first with its CRC and sizes zero; the bytes are then
 * stored or raw-deflated as they arrive, and when the entry ends those three fields are patched in
 * place and a record is kept for the central directory. Starting an entry, adding a raw one or
 * finishing first ends any open entry, and finish appends the central directory and end record
 * from the kept records, then flushes the sink. An error from a limit, the encoder or the sink is
 * stored, so every later call returns it.
 */
#include "archive/zip_writer.hpp"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "common/os_error.hpp"

namespace archive {

namespace {

using common::Error;
using common::Status;

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
// Fixed part of a local header before the name: signature 4, five 16-bit fields 10, CRC and two
// sizes 12, name and extra lengths 4, so 30 bytes, as local_header writes them.
constexpr std::size_t kLocalHeaderSize = 30;
// Made by Unix (3), so that readers take the upper half of the external
// attributes as the file's mode; format version 2.0.
constexpr std::uint16_t kVersionMadeBy = (3 << 8) | 20;
// General-purpose flag bit 11, set by begin and raw only for names holding a byte at or above
// 0x80.
constexpr std::uint16_t kFlagUtf8 = 0x0800;
// Size of the deflate output buffer; FdSink buffers four of these (256 KiB) before writing.
constexpr std::size_t kChunk = 64 * 1024;

// Little-endian, as every zip field is: put16(v, 0x1234) appends 0x34 then 0x12, and bits above 16
// are dropped.
void put16(std::vector<std::uint8_t>& v, std::uint32_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}

void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  put16(v, x & 0xffff);
  put16(v, x >> 16);
}

// The same value goes into the local and the central header of an entry.
std::uint16_t version_needed(ZipMethod method) {
  return method == ZipMethod::Zstd ? 63 : 20;
}

// Decides the UTF-8 flag; an empty name counts as ASCII.
bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Where the bytes go. Positions count from the start of the archive.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual Status put(const std::uint8_t* data, std::size_t n) = 0;
  // Overwrites bytes already put.
  virtual Status patch(std::uint64_t pos, const std::uint8_t* data, std::size_t n) = 0;
  // Called once, by finish after the end record; until then bytes may sit in a buffer.
  virtual Status flush() = 0;
};

// Loops over partial writes and retries on EINTR; pwrite leaves the descriptor's file offset
// alone, so the archive starts at byte 0 of the file whatever that offset was.
Status pwrite_all(int fd, const std::uint8_t* data, std::size_t n, std::uint64_t pos) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, data, n, static_cast<off_t>(pos));
    if (w < 0) {
      if (errno == EINTR) continue;
      return common::os_error(errno);
    }
    data += w;
    n -= static_cast<std::size_t>(w);
    pos += static_cast<std::uint64_t>(w);
  }
  return {};
}

class FdSink final : public Sink {
 public:
  // put never lets buf_ grow past this reserved capacity, so buf_.data() stays where patch expects
  // it.
  explicit FdSink(int fd) : fd_(fd) { buf_.reserve(4 * kChunk); }

  Status put(const std::uint8_t* data, std::size_t n) override {
    // Example: with 1000 bytes buffered and a put of 300000, the 1000 are flushed, then the 300000
    // are written straight at position 1000; a direct write thus always finds the buffer empty.
    if (buf_.size() + n > buf_.capacity()) QM_TRY_VOID(flush());
    if (n >= buf_.capacity()) {
      QM_TRY_VOID(pwrite_all(fd_, data, n, written_));
      written_ += n;
      return {};
    }
    buf_.insert(buf_.end(), data, data + n);
    return {};
  }

  Status patch(std::uint64_t pos, const std::uint8_t* data, std::size_t n) override {
    // Bytes at or past written_ are still in buf_ and are overwritten there; the patched range
    // must lie within what was put.
    if (pos >= written_) {
      std::memcpy(buf_.data() + (pos - written_), data, n);
      return {};
    }
    QM_TRY_VOID(flush());
    return pwrite_all(fd_, data, n, pos);
  }

  Status flush() override {
    if (buf_.empty()) return {};
    QM_TRY_VOID(pwrite_all(fd_, buf_.data(), buf_.size(), written_));
    written_ += buf_.size();
    buf_.clear();
    return {};
  }

 private:
  int fd_;
  std::uint64_t written_ = 0;  // bytes before buf_
  std::vector<std::uint8_t> buf_;
};

// Appends to the caller's vector, which must outlive the writer; archive positions count from the
// vector's size at construction, so earlier content stays in front.
class MemorySink final : public Sink {
 public:
  explicit MemorySink(std::vector<std::uint8_t>& out) : out_(out), base_(out.size()) {}

  Status put(const std::uint8_t* data, std::size_t n) override {
    out_.insert(out_.end(), data, data + n);
    return {};
  }
  Status patch(std::uint64_t pos, const std::uint8_t* data, std::size_t n) override {
    std::memcpy(out_.data() + base_ + pos, data, n);
    return {};
  }
  Status flush() override { return {}; }

 private:
  std::vector<std::uint8_t>& out_;
  std::size_t base_;
};

// What finish needs of each entry for its central header; sizes and offset are 32-bit since ZIP64
// is not written.
struct CentralRecord {
  std::string name;
  ZipMethod method = ZipMethod::Stored;
  std::uint16_t flags = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint32_t offset = 0;
};

}  // namespace

// Converts through gmtime_r (UTC); the 7-bit year field holds 1980 to 2107, and outside that or on
// failure a value-initialized DosTime is returned. Seconds have two-second resolution: 14:30:59
// gives 14<<11 | 30<<5 | 29 = 29661.
DosTime dos_time_from_unix(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!::gmtime_r(&t, &tm)) return {};
  const int year = tm.tm_year + 1900;
  if (year < 1980 || year > 2107) return {};
  DosTime d;
  d.time = static_cast<std::uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  d.date = static_cast<std::uint16_t>((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  return d;
}

struct ZipWriter::Impl {
  std::unique_ptr<Sink> sink;
  ZipSettings settings;
  std::uint64_t pos = 0;  // archive bytes put so far
  std::vector<CentralRecord> records;
  // Once set, check_open returns it to every call, so a failed archive cannot be finished.
  std::optional<Error> failed;
  bool finished = false;

  // The entry being written.
  bool in_entry = false;
  CentralRecord current;
  // Uncompressed bytes taken for the current entry; out_bytes counts what reached the sink, and
  // the two are equal for stored entries.
  std::uint64_t in_bytes = 0;
  std::uint64_t out_bytes = 0;
  std::uint32_t crc = 0;
  // One raw deflate stream, created for the first deflated entry and reset for each later one;
  // zbuf receives its output.
  z_stream zs{};
  bool zs_ready = false;
  std::vector<std::uint8_t> zbuf;

  ~Impl() {
    if (zs_ready) deflateEnd(&zs);
  }

  Status fail(Error e) {
    failed = e;
    return e;
  }

  Status put(const std::uint8_t* data, std::size_t n) {
    // The total is checked before anything reaches the sink, so a refused put writes nothing.
    if (pos + n > settings.max_archive_bytes) {
      return fail(Error("zip archive larger than " + std::to_string(settings.max_archive_bytes) +
                        " bytes (ZIP64 is not written)"));
    }
    if (Status s = sink->put(data, n); !s) return fail(std::move(s).error());
    pos += n;
    return {};
  }
  Status put(const std::vector<std::uint8_t>& v) { return put(v.data(), v.size()); }

  // Names current.name, which raw sets first so the message names its entry.
  Status entry_too_large() {
    return fail(Error("zip entry " + current.name + " larger than " +
                      std::to_string(settings.max_entry_bytes) + " bytes (ZIP64 is not written)"));
  }

  // Compressed bytes of the current entry.
  Status put_data(const std::uint8_t* data, std::size_t n) {
    // Limits the compressed size; append limits the uncompressed size separately.
    if (out_bytes + n > settings.max_entry_bytes) return entry_too_large();
    QM_TRY_VOID(put(data, n));
    out_bytes += n;
    return {};
  }

  Status check_name(std::string_view name) {
    // The length field is 16 bits.
    if (name.size() > 0xFFFF) return fail(Error("zip entry name longer than 65535 bytes"));
    if (records.size() >= settings.max_entries) {
      return fail(Error("zip archive with more than " + std::to_string(settings.max_entries) +
                        " entries (ZIP64 is not written)"));
    }
    return {};
  }

  Status check_open() {
    if (failed) return *failed;
    // This error and the one for writing outside an entry are returned without fail, so they leave
    // the writer usable.
    if (finished) return Error("zip archive already finished");
    return {};
  }

  // begin passes a record with zero CRC and sizes, patched later; raw passes its final values.
  std::vector<std::uint8_t> local_header(const CentralRecord& r) const {
    std::vector<std::uint8_t> h;
    h.reserve(kLocalHeaderSize + r.name.size());
    put32(h, kLocalSig);
    put16(h, version_needed(r.method));
    put16(h, r.flags);
    put16(h, static_cast<std::uint16_t>(r.method));
    put16(h, settings.time.time);
    put16(h, settings.time.date);
    put32(h, r.crc);
    put32(h, r.compressed_size);
    put32(h, r.uncompressed_size);
    put16(h, static_cast<std::uint32_t>(r.name.size()));
    put16(h, 0);
    h.insert(h.end(), r.name.begin(), r.name.end());
    return h;
  }

  Status begin(std::string_view name) {
    QM_TRY_VOID(check_open());
    // The previous entry is recorded before the new name is checked, so a refused name still
    // leaves it complete.
    QM_TRY_VOID(end_entry());
    QM_TRY_VOID(check_name(name));
    // Readers cut such a name short or change it; only raw entries (made to
    // test readers) may carry one.
    if (name.find('\0') != std::string_view::npos) return fail(Error("zip entry name contains NUL"));
    current = CentralRecord{};
    current.name = std::string(name);
    current.method = settings.method;
    current.flags = is_ascii(name) ? 0 : kFlagUtf8;
    // The local header starts here; end_entry patches relative to this offset.
    current.offset = static_cast<std::uint32_t>(pos);
    in_bytes = out_bytes = 0;
    crc = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
    if (settings.method == ZipMethod::Deflate) {
      if (!zs_ready) {
        // Negative window bits give raw deflate without a zlib header or trailer, as zip method 8
        // stores it.
        if (deflateInit2(&zs, settings.level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
          return fail(Error("cannot start the deflate encoder"));
        }
        zs_ready = true;
        zbuf.resize(kChunk);
      } else {
        // Reuses the encoder's memory for the next entry.
        deflateReset(&zs);
      }
    }
    // Sizes and CRC are filled in when the entry ends.
    QM_TRY_VOID(put(local_header(current)));
    in_entry = true;
    return {};
  }

  // Runs the encoder over `in` (empty with Z_FINISH to end the stream).
  Status deflate_chunk(const std::uint8_t* in, std::size_t n, int flush) {
    // zlib's next_in is not const, but deflate only reads the input.
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = static_cast<uInt>(n);
    for (;;) {
      zs.next_out = zbuf.data();
      zs.avail_out = static_cast<uInt>(zbuf.size());
      const int rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) return fail(Error("deflate failed"));
      const std::size_t produced = zbuf.size() - zs.avail_out;
      if (produced > 0) QM_TRY_VOID(put_data(zbuf.data(), produced));
      // Without Z_FINISH, all input taken and room left in zbuf mean the encoder has no pending
      // output; with Z_FINISH, passes repeat until the stream ends, emptying what it buffered.
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (zs.avail_in == 0 && zs.avail_out != 0)) return {};
    }
  }

  Status append(std::span<const std::uint8_t> bytes) {
    QM_TRY_VOID(check_open());
    if (!in_entry) return Error("no zip entry started");
    while (!bytes.empty()) {
      // zlib counts in 32-bit units.
      const std::size_t n = std::min<std::size_t>(bytes.size(), 1u << 30);
      if (in_bytes + n > settings.max_entry_bytes) return entry_too_large();
      // The CRC covers the uncompressed bytes, whatever the method.
      crc = static_cast<std::uint32_t>(crc32_z(crc, bytes.data(), n));
      in_bytes += n;
      if (settings.method == ZipMethod::Deflate) {
        QM_TRY_VOID(deflate_chunk(bytes.data(), n, Z_NO_FLUSH));
      } else {
        QM_TRY_VOID(put_data(bytes.data(), n));
      }
      bytes = bytes.subspan(n);
    }
    return {};
  }

  Status end_entry() {
    if (!in_entry) return {};
    in_entry = false;
    // Ends the deflate stream so its buffered output reaches the sink before the sizes are taken.
    if (settings.method == ZipMethod::Deflate) QM_TRY_VOID(deflate_chunk(nullptr, 0, Z_FINISH));
    current.crc = crc;
    current.compressed_size = static_cast<std::uint32_t>(out_bytes);
    current.uncompressed_size = static_cast<std::uint32_t>(in_bytes);
    std::vector<std::uint8_t> fields;
    put32(fields, current.crc);
    put32(fields, current.compressed_size);
    put32(fields, current.uncompressed_size);
    // CRC and both sizes sit at bytes 14 to 25 of the local header: after the signature and five
    // 16-bit fields.
    if (Status s = sink->patch(current.offset + 14, fields.data(), fields.size()); !s) {
      return fail(std::move(s).error());
    }
    records.push_back(std::move(current));
    return {};
  }

  // Writes the caller's method, flags, CRC and uncompressed size as given, with no check against
  // the data.
  Status raw(const RawZipEntry& e) {
    QM_TRY_VOID(check_open());
    QM_TRY_VOID(end_entry());
    QM_TRY_VOID(check_name(e.name));
    if (e.data.size() > settings.max_entry_bytes) {
      current.name = e.name;
      return entry_too_large();
    }
    CentralRecord r;
    r.name = e.name;
    r.method = e.method;
    // The caller's flags are kept, with the UTF-8 bit added for non-ASCII names.
    r.flags = static_cast<std::uint16_t>(e.flags | (is_ascii(e.name) ? 0 : kFlagUtf8));
    r.crc = e.crc;
    r.compressed_size = static_cast<std::uint32_t>(e.data.size());
    r.uncompressed_size = e.uncompressed_size;
    r.offset = static_cast<std::uint32_t>(pos);
    QM_TRY_VOID(put(local_header(r)));
    QM_TRY_VOID(put(e.data.data(), e.data.size()));
    records.push_back(std::move(r));
    return {};
  }

  Status close() {
    QM_TRY_VOID(check_open());
    QM_TRY_VOID(end_entry());
    const std::uint64_t cd_offset = pos;
    std::vector<std::uint8_t> cd;
    for (const CentralRecord& r : records) {
      put32(cd, kCentralSig);
      put16(cd, kVersionMadeBy);
      put16(cd, version_needed(r.method));
      put16(cd, r.flags);
      put16(cd, static_cast<std::uint16_t>(r.method));
      put16(cd, settings.time.time);
      put16(cd, settings.time.date);
      put32(cd, r.crc);
      put32(cd, r.compressed_size);
      put32(cd, r.uncompressed_size);
      put16(cd, static_cast<std::uint32_t>(r.name.size()));
      put16(cd, 0);  // extra field
      put16(cd, 0);  // comment
      put16(cd, 0);  // disk
      put16(cd, 0);  // internal attributes
      // Every entry gets the same external attributes from the settings.
      put32(cd, settings.external_attributes);
      put32(cd, r.offset);
      cd.insert(cd.end(), r.name.begin(), r.name.end());
    }
    // Taken before the end record is appended, so the size covers only the central headers.
    const std::uint64_t cd_size = cd.size();
    put32(cd, kEndSig);
    put16(cd, 0);
    put16(cd, 0);
    // Entries on this disk and in total are the same, as the archive is one disk.
    put16(cd, static_cast<std::uint32_t>(records.size()));
    put16(cd, static_cast<std::uint32_t>(records.size()));
    put32(cd, static_cast<std::uint32_t>(cd_size));
    put32(cd, static_cast<std::uint32_t>(cd_offset));
    put16(cd, 0);
    // Goes through put, so the archive size limit also covers the directory.
    QM_TRY_VOID(put(cd));
    if (Status s = sink->flush(); !s) return fail(std::move(s).error());
    // Set only after the flush succeeds; a failure before it is stored instead.
    finished = true;
    return {};
  }
};

ZipWriter::ZipWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipWriter::ZipWriter(ZipWriter&& other) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&& other) noexcept = default;
ZipWriter::~ZipWriter() = default;

// The writer never closes `fd`; FdSink only writes to it, from position 0.
ZipWriter ZipWriter::to_fd(int fd, const ZipSettings& settings) {
  auto impl = std::make_unique<Impl>();
  impl->sink = std::make_unique<FdSink>(fd);
  impl->settings = settings;
  return ZipWriter(std::move(impl));
}

// Appends after whatever `out` already holds, which must outlive the writer.
ZipWriter ZipWriter::to_memory(std::vector<std::uint8_t>& out, const ZipSettings& settings) {
  auto impl = std::make_unique<Impl>();
  impl->sink = std::make_unique<MemorySink>(out);
  impl->settings = settings;
  return ZipWriter(std::move(impl));
}

// Ends any entry still open, so consecutive calls need no separate end.
Status ZipWriter::start_entry(std::string_view name) {
  return impl_->begin(name);
}

Status ZipWriter::write(std::span<const std::uint8_t> bytes) {
  return impl_->append(bytes);
}

Status ZipWriter::write(std::string_view bytes) {
  return impl_->append(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Status ZipWriter::add_raw(const RawZipEntry& entry) {
  return impl_->raw(entry);
}

// The archive is complete only after this succeeds; until then the sink may hold unwritten bytes
// and local headers carry zero sizes.
Status ZipWriter::finish() {
  return impl_->close();
}

}  // namespace archive
