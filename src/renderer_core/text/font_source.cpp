/*
 * Holds a registered font file either as an open descriptor or as its bytes in a harfbuzz blob.
 * Open descriptors are counted process-wide against a limit. open keeps the descriptor while there
 * is room and otherwise reads the bytes at once. blob() reads the whole font on its first call and
 * gives the descriptor back. range() serves parts from the descriptor before that and from the
 * held bytes after. FontTableReader turns ranges into cached, budgeted table blobs for harfbuzz
 * faces.
 */
#include "renderer_core/text/font_source.hpp"

#include <hb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "common/log.hpp"
#include "common/os_error.hpp"
#include "platform/descriptor_limit.hpp"
#include "renderer_core/text/font_dirs.hpp"

namespace renderer_core {

namespace {

constexpr const char* kTarget = "renderer_core::resources";

std::atomic<std::size_t> g_kept{0};
std::atomic<std::size_t> g_limit_for_tests{0};

std::size_t kept_limit() {
  // A limit set for tests wins on every call; the real limit is computed once.
  if (const std::size_t given = g_limit_for_tests.load(std::memory_order_relaxed)) return given;
  // A quarter leaves the rest to connections, child processes' pipes and
  // the files a render opens.
  static const std::size_t limit = static_cast<std::size_t>(
      std::min<std::uint64_t>(platform::raise_descriptor_limit() / 4, kMaxKeptFontFiles));
  return limit;
}

bool take_place() {
  const std::size_t limit = kept_limit();
  std::size_t kept = g_kept.load(std::memory_order_relaxed);
  while (kept < limit) {
    // On failure, compare_exchange_weak reloads `kept`, so the loop retries with the current count
    // until it reaches the limit.
    if (g_kept.compare_exchange_weak(kept, kept + 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

hb_blob_t* to_blob(FontData data) {
  // The FontData moves to the heap and the blob owns it: the destroy callback frees it with the
  // last reference.
  auto* owned = new FontData(std::move(data));
  return hb_blob_create(owned->bytes.get(), static_cast<unsigned>(owned->size), HB_MEMORY_MODE_READONLY,
                        owned, [](void* p) { delete static_cast<FontData*>(p); });
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

namespace detail {
std::size_t kept_font_files() {
  return g_kept.load(std::memory_order_relaxed);
}
void set_kept_font_files_limit(std::size_t limit) {
  g_limit_for_tests.store(limit, std::memory_order_relaxed);
}
}  // namespace detail

common::Result<std::shared_ptr<const FontSource>> FontSource::open(const std::filesystem::path& path,
                                                                   platform::UniqueFd fd,
                                                                   const struct stat& st,
                                                                   std::uint64_t extent) {
  std::shared_ptr<FontSource> source(new FontSource());
  source->path_ = path.native();
  // Size and modification time are kept so read_held can tell whether the file changed in place.
  source->size_ = st.st_size;
  source->mtime_ = st.st_mtim;
  if (take_place()) {
    source->fd_ = std::move(fd);
    return std::shared_ptr<const FontSource>(std::move(source));
  }
  // No descriptor to spare: the bytes now, which no change to the file can
  // reach any more.
  QM_TRY(FontData data, read_font_bytes(fd, 0, extent));
  source->read_ = true;
  source->blob_ = to_blob(std::move(data));
  return std::shared_ptr<const FontSource>(std::move(source));
}

FontSource::~FontSource() {
  if (blob_) hb_blob_destroy(blob_);
  // Only a source still holding its descriptor gives its place back; otherwise blob() has already
  // done so.
  if (fd_) g_kept.fetch_sub(1, std::memory_order_relaxed);
}

hb_blob_t* FontSource::blob() const {
  std::lock_guard lock(mutex_);
  if (!read_) {
    // Set before reading, so a failed read is logged once and not retried; later calls return
    // null.
    read_ = true;
    auto data = read_held();
    if (!data) {
      QM_WARN(kTarget, "failed to load font " + display_path(path_) + ": " + data.error().message);
    } else if (*data) {
      blob_ = to_blob(std::move(**data));
    }
    fd_.reset();
    g_kept.fetch_sub(1, std::memory_order_relaxed);
  }
  // The caller gets its own reference and must destroy it.
  return blob_ ? hb_blob_reference(blob_) : nullptr;
}

common::Result<std::optional<FontData>> FontSource::read_held() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return common::os_error(errno);
  // Deleted or replaced by a rename, the file we hold is still the one
  // registered; changed in place, it is what it now is.
  if (st.st_size != size_ || !same_time(st.st_mtim, mtime_)) {
    QM_WARN(kTarget,
            "font " + display_path(path_) + " changed after it was loaded: text uses it as it is now");
  }
  // Reads with the current size, so a file changed in place is read as it now is. If it is no
  // longer a font, no blob is made.
  return read_font_data(fd_, static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)));
}

hb_blob_t* FontSource::range(std::uint32_t offset, std::uint32_t length) const {
  std::lock_guard lock(mutex_);
  // After the whole read this is a sub-blob sharing the held bytes; before it, each call is a
  // fresh read from the descriptor.
  if (read_) return blob_ ? hb_blob_create_sub_blob(blob_, offset, length) : nullptr;
  auto data = read_font_bytes(fd_, offset, length);
  return data ? to_blob(std::move(*data)) : nullptr;
}

// ---------------------------------------------------------------------------

// What a face made by `FontTableReader::face` reads its tables from.
struct FontTableReader::Face {
  FontTableReader* reader;
  std::vector<FontTableRecord> tables;
};

FontTableReader::FontTableReader(std::shared_ptr<const FontSource> source, std::uint64_t budget)
    : source_(std::move(source)), budget_(budget) {}

FontTableReader::~FontTableReader() {
  for (auto& [at, blob] : tables_) hb_blob_destroy(blob);
}

hb_blob_t* FontTableReader::table(const FontTableRecord& record) {
  if (record.length > kMaxTableBytes) return nullptr;
  // Cached by offset and length, a failed read included, so faces sharing a table read it once.
  auto [it, added] = tables_.try_emplace({record.offset, record.length}, nullptr);
  if (added) it->second = source_->range(record.offset, record.length);
  if (!it->second) return nullptr;
  // Counted for every face that reads it: each face works through it anew.
  const std::uint64_t length = hb_blob_get_length(it->second);
  // over_ latches. With 100 bytes left, tables of 60 and then 50 bytes get only the first, and any
  // later table gets nothing, however small.
  if (over_ || length > budget_) {
    over_ = true;
    return nullptr;
  }
  budget_ -= length;
  return hb_blob_reference(it->second);
}

hb_face_t* FontTableReader::face(std::vector<FontTableRecord> tables) {
  // Freed by the destroy callback with the harfbuzz face. The callback calls through `reader`, so
  // every face must be released before its FontTableReader.
  auto* face = new Face{this, std::move(tables)};
  return hb_face_create_for_tables(
      [](hb_face_t*, hb_tag_t tag, void* user) -> hb_blob_t* {
        const auto& f = *static_cast<const Face*>(user);
        for (const FontTableRecord& record : f.tables) {
          if (record.tag == tag) return f.reader->table(record);
        }
        return nullptr;  // harfbuzz takes it as an empty table
      },
      face, [](void* p) { delete static_cast<Face*>(p); });
}

}  // namespace renderer_core
