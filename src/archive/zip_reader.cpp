#include "archive/zip_reader.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <span>

#include "archive/zip_library.hpp"
#include "common/os_error.hpp"

namespace archive {

namespace {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;

constexpr std::size_t kChunk = 64 * 1024;

// libzip's functions, for the calls that follow an open: an open loads them
// or fails.
const Libzip& zip() {
  return *libzip().value();
}
// Zstandard windows above 128 MiB would let a small entry demand a large
// decoder buffer.
constexpr int kZstdWindowLogMax = 27;

std::string zip_error_text(zip_error_t* err) {
  std::string text = zip().zip_error_strerror(err);
  return text;
}

// The kinds of the reader's failures: an archive whose bytes are not what
// they say (damaged, truncated, encrypted, of a method we cannot read) and a
// path that names no regular file are invalid input; a failure of the
// system (an open, a read, memory) is the system's, with its errno.

Error invalid_input(std::string message) {
  return Error(std::move(message), ErrorKind::invalid_input);
}

Error no_entry(std::string message) {
  return Error(std::move(message), ErrorKind::not_found);
}

Error out_of_memory(std::string message) {
  return Error(std::move(message), ErrorKind::io, ENOMEM);
}

Error too_large(std::string_view name) {
  return Error("entry too large: " + std::string(name), ErrorKind::too_large);
}

Error inconsistent_size(std::string_view name) {
  return invalid_input("inconsistent entry size: " + std::string(name));
}

Error checksum_mismatch(std::string_view name) {
  return invalid_input("checksum mismatch: " + std::string(name));
}

// `before` and libzip's text for `err`, of the kind of what libzip met.
Error libzip_error(std::string before, zip_error_t* err) {
  std::string message = before + zip_error_text(err);
  if (zip().zip_error_system_type(err) == ZIP_ET_SYS) {
    const int errnum = zip().zip_error_code_system(err);
    return Error(std::move(message), common::os_error_kind(errnum), errnum);
  }
  if (zip().zip_error_code_zip(err) == ZIP_ER_MEMORY) return out_of_memory(std::move(message));
  return invalid_input(std::move(message));
}

// "invalid zip archive: " and libzip's text; `err` is finished with.
Error invalid_archive(zip_error_t* err) {
  Error e = libzip_error("invalid zip archive: ", err);
  zip().zip_error_fini(err);
  return e;
}

struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip().zip_fclose(f); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

struct DctxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

}  // namespace

struct ZipReader::Impl {
  zip_t* za = nullptr;
  // Backing store of an archive opened from bytes; it must outlive `za`.
  std::vector<std::uint8_t> bytes;

  ~Impl() {
    if (za) zip().zip_discard(za);
  }

  zip_int64_t locate(std::string_view name) const {
    // A name with NUL can name no entry; passing it on would cut it short.
    if (name.find('\0') != std::string_view::npos) return -1;
    const std::string z(name);
    return zip().zip_name_locate(za, z.c_str(), 0);
  }
};

ZipReader::ZipReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipReader::ZipReader(ZipReader&& other) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&& other) noexcept = default;
ZipReader::~ZipReader() = default;

Result<ZipReader> ZipReader::open_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return invalid_input("invalid path");
  // O_NONBLOCK keeps a FIFO from blocking the open; only regular files pass.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return common::os_error(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return invalid_input("not a regular file");
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return open_fd(fd);
}

Result<ZipReader> ZipReader::open_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return invalid_input("not a regular file");
  }
  // libzip takes an empty file for an empty archive; it is none.
  if (st.st_size == 0) {
    ::close(fd);
    return invalid_input("invalid zip archive: empty file");
  }
  if (const auto& loaded = libzip(); !loaded) {
    ::close(fd);
    return loaded.error();
  }
  int code = 0;
  zip_t* za = zip().zip_fdopen(fd, ZIP_RDONLY, &code);
  if (!za) {
    ::close(fd);
    zip_error_t err;
    zip().zip_error_init_with_code(&err, code);
    return invalid_archive(&err);
  }
  auto impl = std::make_unique<Impl>();
  impl->za = za;
  return ZipReader(std::move(impl));
}

Result<ZipReader> ZipReader::open_bytes(std::vector<std::uint8_t> bytes) {
  if (bytes.empty()) return invalid_input("invalid zip archive: empty data");
  if (const auto& loaded = libzip(); !loaded) return loaded.error();
  auto impl = std::make_unique<Impl>();
  impl->bytes = std::move(bytes);
  zip_error_t err;
  zip().zip_error_init(&err);
  zip_source_t* src = zip().zip_source_buffer_create(impl->bytes.data(), impl->bytes.size(), 0, &err);
  if (!src) return invalid_archive(&err);
  zip_t* za = zip().zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!za) {
    zip().zip_source_free(src);
    return invalid_archive(&err);
  }
  zip().zip_error_fini(&err);
  impl->za = za;
  return ZipReader(std::move(impl));
}

std::size_t ZipReader::entry_count() const {
  const zip_int64_t n = zip().zip_get_num_entries(impl_->za, 0);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::vector<std::string> ZipReader::entry_names() const {
  std::vector<std::string> names;
  const std::size_t n = entry_count();
  names.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const char* name = zip().zip_get_name(impl_->za, i, 0);
    if (name) names.emplace_back(name);
  }
  return names;
}

bool ZipReader::contains(std::string_view name) const {
  return impl_->locate(name) >= 0;
}

namespace {

// The entry at `idx`, found under `name`.
Result<EntryInfo> entry_info(zip_t* za, zip_uint64_t idx, std::string_view name) {
  zip_stat_t st;
  zip().zip_stat_init(&st);
  if (zip().zip_stat_index(za, idx, 0, &st) != 0)
    return invalid_input("invalid zip entry: " + std::string(name));
  EntryInfo info;
  info.name = std::string(name);
  if (st.valid & ZIP_STAT_SIZE) info.size = st.size;
  if (st.valid & ZIP_STAT_COMP_SIZE) info.compressed_size = st.comp_size;
  if (st.valid & ZIP_STAT_COMP_METHOD) info.method = st.comp_method;
  if (st.valid & ZIP_STAT_CRC) info.crc = st.crc;
  return info;
}

}  // namespace

Result<EntryInfo> ZipReader::stat(std::string_view name) const {
  const zip_int64_t idx = impl_->locate(name);
  if (idx < 0) return no_entry("entry not found: " + std::string(name));
  return entry_info(impl_->za, static_cast<zip_uint64_t>(idx), name);
}

namespace {

Error file_error(zip_file_t* f, std::string_view name) {
  zip_error_t* err = zip().zip_file_get_error(f);
  if (zip().zip_error_code_zip(err) == ZIP_ER_CRC) return checksum_mismatch(name);
  return libzip_error("cannot read entry " + std::string(name) + ": ", err);
}

// Opens the entry as libzip can give it: Zstandard entries raw, since this
// libzip cannot decompress them, the others decompressed (and, at their
// end, checked against their CRC).
Result<ZipFilePtr> open_entry_file(zip_t* za, zip_uint64_t idx, const EntryInfo& info) {
  const zip_flags_t flags = info.method == kMethodZstd ? ZIP_FL_COMPRESSED : 0;
  ZipFilePtr f(zip().zip_fopen_index(za, idx, flags));
  if (!f) {
    zip_error_t* err = zip().zip_get_error(za);
    if (zip().zip_error_code_zip(err) == ZIP_ER_COMPNOTSUPP) {
      return invalid_input("unsupported compression method " + std::to_string(info.method) + ": " +
                           info.name);
    }
    return libzip_error("cannot open entry " + info.name + ": ", err);
  }
  return f;
}

Status write_all(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return common::os_error(errno);
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

// Where an entry's content goes as it is decompressed: `room` is the space
// the next bytes may be decompressed into (never empty), and `commit` keeps
// the first n of the bytes that came there, once they have passed the size
// check. A read stops at the first bytes past the size the directory
// states, as an inconsistent size (or a too large entry, past the limit).

// Asks for transparent huge pages over the whole 2 MiB pages within
// [data, data + n): a big entry then faults in one page per 2 MiB instead of
// 512. Refused where huge pages are off; the pages are then small.
void advise_huge_pages(void* data, std::size_t n) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1), end = (start + n) & ~(kHuge - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)n;
#endif
}

// Into a file, through a buffer of our own.
class FileTarget {
 public:
  explicit FileTarget(int fd) : fd_(fd) {}
  std::span<std::uint8_t> room() { return buf_; }
  Status commit(std::size_t n) { return write_all(fd_, buf_.data(), n); }

 private:
  int fd_;
  std::array<std::uint8_t, kChunk> buf_;
};

// Into one vector of the size the directory states, decompressed in place
// (a vector grown as the bytes come would copy each of them several times
// into fresh pages). The whole size is reserved at the first read, but the
// vector only grows, step by step, over what has come, so a size that the
// content does not back costs address space, not memory. Bytes beyond the
// stated size come into a scratch buffer.
class BufferTarget {
 public:
  // `size` has been checked against the caller's limit.
  BufferTarget(std::vector<std::uint8_t>& out, std::uint64_t size)
      : out_(out), size_(static_cast<std::size_t>(size)) {}
  std::span<std::uint8_t> room() {
    if (filled_ == size_) return overflow_;
    if (filled_ == out_.size()) {
      if (out_.capacity() < size_) {
        out_.reserve(size_);
        if (size_ >= kOwnMappingBytes) advise_huge_pages(out_.data(), size_);
      }
      out_.resize(filled_ + std::min(size_ - filled_, kStep));
    }
    return {out_.data() + filled_, out_.size() - filled_};
  }
  Status commit(std::size_t n) {
    filled_ += n;
    return {};
  }
  // Once the content has passed every check.
  void finish() { out_.resize(filled_); }

 private:
  // Grown by at most this much at a time, so the zero fill of the new room
  // is still in the cache when the decompressor overwrites it.
  static constexpr std::size_t kStep = std::size_t{1} << 20;
  // malloc maps buffers this large on their own (its threshold for that
  // never rises above 32 MiB), so advice given for one leaves with it
  // rather than staying on the heap.
  static constexpr std::size_t kOwnMappingBytes = std::size_t{32} << 20;

  std::vector<std::uint8_t>& out_;
  const std::size_t size_;
  std::size_t filled_ = 0;
  std::array<std::uint8_t, kChunk> overflow_;
};

// Hands the uncompressed content of a stored or deflated entry (or
// whatever else this libzip decompresses) to `target`.
template <class Target>
Status stream_plain(zip_file_t* f, const EntryInfo& info, std::uint64_t max_size, Target& target) {
  std::uint64_t total = 0;
  for (;;) {
    const std::span<std::uint8_t> room = target.room();
    const zip_int64_t n = zip().zip_fread(f, room.data(), room.size());
    if (n < 0) return file_error(f, info.name);
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > max_size) return too_large(info.name);
    // Nothing is read on past the size the directory states.
    if (total > info.size) return inconsistent_size(info.name);
    QM_TRY_VOID(target.commit(static_cast<std::size_t>(n)));
  }
  if (total != info.size) return inconsistent_size(info.name);
  return {};
}

template <class Target>
Status stream_zstd(zip_file_t* f, const EntryInfo& info, std::uint64_t max_size, Target& target) {
  std::unique_ptr<ZSTD_DCtx, DctxFree> dctx(ZSTD_createDCtx());
  if (!dctx) return out_of_memory("out of memory");
  ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, kZstdWindowLogMax);

  std::uint64_t total = 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  // One step of the decoder into the target's room, and the bytes it gave
  // on to the target; the decoder's hint (0 once a frame is complete) or
  // its error goes to `hint`.
  auto step = [&](ZSTD_inBuffer& in, std::size_t& hint, std::size_t& produced) -> Status {
    const std::span<std::uint8_t> room = target.room();
    ZSTD_outBuffer o{room.data(), room.size(), 0};
    hint = ZSTD_decompressStream(dctx.get(), &o, &in);
    if (ZSTD_isError(hint)) {
      return invalid_input("invalid Zstandard data in " + info.name + ": " + ZSTD_getErrorName(hint));
    }
    produced = o.pos;
    total += o.pos;
    if (total > max_size) return too_large(info.name);
    if (total > info.size) return inconsistent_size(info.name);
    crc = crc32_z(crc, room.data(), o.pos);
    return target.commit(o.pos);
  };
  std::uint8_t in_buf[kChunk];
  std::size_t last = 1;  // ZSTD_decompressStream's hint; 0 once a frame is complete
  std::size_t produced = 0;
  bool any_input = false;
  for (;;) {
    const zip_int64_t n = zip().zip_fread(f, in_buf, sizeof in_buf);
    if (n < 0) return file_error(f, info.name);
    if (n == 0) break;
    any_input = true;
    ZSTD_inBuffer in{in_buf, static_cast<std::size_t>(n), 0};
    while (in.pos < in.size) QM_TRY_VOID(step(in, last, produced));
  }
  // A frame that ended exactly with the output room full may still hold
  // decoded bytes for input the decoder has already taken.
  while (last != 0) {
    ZSTD_inBuffer in{nullptr, 0, 0};
    std::size_t r = 0;
    QM_TRY_VOID(step(in, r, produced));
    if (produced == 0) break;
    last = r;
  }
  if (!any_input || last != 0) return invalid_input("truncated Zstandard data in " + info.name);
  if (total != info.size) return inconsistent_size(info.name);
  if (static_cast<std::uint32_t>(crc) != info.crc) return checksum_mismatch(info.name);
  return {};
}

// The entry's content, checked, to `target`; the declared size is refused
// against `max_size` before anything is read.
template <class Target>
Status stream_entry(zip_t* za, zip_uint64_t idx, const EntryInfo& info, std::uint64_t max_size,
                    Target& target) {
  if (info.size > max_size) return too_large(info.name);
  QM_TRY(ZipFilePtr f, open_entry_file(za, idx, info));
  try {
    if (info.method == kMethodZstd) return stream_zstd(f.get(), info, max_size, target);
    return stream_plain(f.get(), info, max_size, target);
  } catch (const std::bad_alloc&) {
    return out_of_memory("out of memory reading " + info.name);
  }
}

Result<std::vector<std::uint8_t>> read_whole(zip_t* za, zip_uint64_t idx, const EntryInfo& info,
                                             std::uint64_t max_size) {
  std::vector<std::uint8_t> out;
  BufferTarget target(out, info.size);
  QM_TRY_VOID(stream_entry(za, idx, info, max_size, target));
  target.finish();
  return out;
}

}  // namespace

Result<std::vector<std::uint8_t>> ZipReader::read(std::string_view name, std::uint64_t max_size) {
  const zip_int64_t idx = impl_->locate(name);
  if (idx < 0) return no_entry("entry not found: " + std::string(name));
  const auto uidx = static_cast<zip_uint64_t>(idx);
  QM_TRY(EntryInfo info, entry_info(impl_->za, uidx, name));
  return read_whole(impl_->za, uidx, info, max_size);
}

Result<EntryInfo> ZipReader::stat_index(std::size_t index) const {
  if (index >= entry_count()) return no_entry("invalid zip entry index " + std::to_string(index));
  const char* name = zip().zip_get_name(impl_->za, index, 0);
  if (!name) return libzip_error("invalid zip entry: ", zip().zip_get_error(impl_->za));
  return entry_info(impl_->za, index, name);
}

Status ZipReader::open_index(std::size_t index) {
  QM_TRY(EntryInfo info, stat_index(index));
  QM_TRY(ZipFilePtr f, open_entry_file(impl_->za, index, info));
  return {};
}

Result<std::vector<std::uint8_t>> ZipReader::read_index(std::size_t index, std::uint64_t max_size) {
  QM_TRY(EntryInfo info, stat_index(index));
  return read_whole(impl_->za, index, info, max_size);
}

Status ZipReader::copy_index(std::size_t index, int fd, std::uint64_t max_size) {
  QM_TRY(EntryInfo info, stat_index(index));
  FileTarget target(fd);
  return stream_entry(impl_->za, index, info, max_size, target);
}

}  // namespace archive
