#pragma once
// A font file registered from a font directory, as its faces read it for the
// rest of the process. Registration looks at a few tables only; the file is
// read whole when text first uses one of its faces. Until then the file is
// held open, so a file deleted, or replaced by a rename, after it was
// registered still gives the fonts that were registered. A file changed in
// place before its first use (truncated, rewritten) is noticed by its size
// and modification time and warned about once, and is read as it is then,
// never past its end: reads are reads, not a mapping that a truncation
// would turn into SIGBUS.
//
// Descriptors are bounded: a quarter of the process's limit (raised to the
// hard limit first), at most kMaxKeptFontFiles, are kept for font files;
// the bytes of files registered beyond that are read at once. A file's
// descriptor is closed once its bytes are read, which frees its place.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "platform/unique_fd.hpp"
#include "renderer_core/text/font_file.hpp"

// HarfBuzz's handles, named only (<hb.h> is for the files that use them).
typedef struct hb_blob_t hb_blob_t;
typedef struct hb_face_t hb_face_t;

namespace renderer_core {

inline constexpr std::size_t kMaxKeptFontFiles = 16384;

class FontSource {
 public:
  // The registered file `path`, opened as `fd`, whose status was `st` when
  // its header was read and whose tables reach `extent` bytes in (within
  // kMaxFontFileBytes). Fails as reading fails when the bytes are read now.
  static common::Result<std::shared_ptr<const FontSource>> open(const std::filesystem::path& path,
                                                                platform::UniqueFd fd, const struct stat& st,
                                                                std::uint64_t extent);
  FontSource(const FontSource&) = delete;
  FontSource& operator=(const FontSource&) = delete;
  ~FontSource();

  const std::string& path() const { return path_; }
  // The file's bytes as far as its tables reach (a new reference), read
  // on the first call; null when they cannot be read or hold no font.
  hb_blob_t* blob() const;
  // The `length` bytes at `offset` (a new reference; shorter at the
  // file's end), without reading the whole file; null when they cannot be
  // read.
  hb_blob_t* range(std::uint32_t offset, std::uint32_t length) const;

 private:
  FontSource() = default;
  // The bytes of the file held open, as they are now.
  common::Result<std::optional<FontData>> read_held() const;

  std::string path_;
  off_t size_ = 0;
  timespec mtime_{};
  mutable std::mutex mutex_;
  mutable platform::UniqueFd fd_;  // until the bytes are read
  mutable bool read_ = false;
  mutable hb_blob_t* blob_ = nullptr;
};

// Reads the tables of one registered file's faces for their registration.
// Each table is read from the file once, however many faces point at it;
// what the faces are given to work on in all, counting a shared table once
// for each face that reads it, is bounded by `budget` bytes: past it a
// table reads as missing and `over_budget` says so.
class FontTableReader {
 public:
  FontTableReader(std::shared_ptr<const FontSource> source, std::uint64_t budget);
  FontTableReader(const FontTableReader&) = delete;
  FontTableReader& operator=(const FontTableReader&) = delete;
  ~FontTableReader();

  // A face of the font whose tables `tables` lists; it must be destroyed
  // before the reader.
  hb_face_t* face(std::vector<FontTableRecord> tables);
  bool over_budget() const { return over_; }

 private:
  struct Face;
  hb_blob_t* table(const FontTableRecord& record);

  std::shared_ptr<const FontSource> source_;
  std::uint64_t budget_ = 0;
  bool over_ = false;
  std::map<std::pair<std::uint32_t, std::uint32_t>, hb_blob_t*> tables_;  // by offset and length
};

namespace detail {
// The number of font files whose descriptors are kept, and (for tests) a
// bound other than the process's own; 0 restores it.
std::size_t kept_font_files();
void set_kept_font_files_limit(std::size_t limit);
}  // namespace detail

}  // namespace renderer_core
