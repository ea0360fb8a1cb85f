#include "archive/zip_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/files.hpp"
#include "support/resident_memory.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace {

using archive::ZipReader;
using common::ErrorKind;
using test_support::bytes_of;
using test_support::make_zip;
using test_support::ZipEntrySpec;
using test_support::ZipMethod;

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xff);
  return v;
}

std::string as_text(const std::vector<std::uint8_t>& v) {
  return std::string(v.begin(), v.end());
}

TEST(ZipReader, ReadsEntriesOfEveryMethodByName) {
  const auto big = pattern(300000);  // several read chunks
  auto zip = ZipReader::open_bytes(make_zip({
      {"stored.txt", bytes_of("plain"), ZipMethod::Stored},
      {"dir/deflated.bin", big, ZipMethod::Deflate},
      {"zstd.bin", big, ZipMethod::Zstd},
      {"empty", {}, ZipMethod::Zstd},
  }));
  ASSERT_TRUE(zip.ok()) << zip.error().message;
  EXPECT_EQ(zip->entry_names(),
            (std::vector<std::string>{"stored.txt", "dir/deflated.bin", "zstd.bin", "empty"}));
  EXPECT_TRUE(zip->contains("zstd.bin"));
  EXPECT_FALSE(zip->contains("ZSTD.BIN"));  // names match exactly

  auto stored = zip->read("stored.txt", 100);
  ASSERT_TRUE(stored.ok()) << stored.error().message;
  EXPECT_EQ(as_text(*stored), "plain");
  for (const char* name : {"dir/deflated.bin", "zstd.bin"}) {
    auto r = zip->read(name, big.size());
    ASSERT_TRUE(r.ok()) << name << ": " << r.error().message;
    EXPECT_EQ(*r, big) << name;
  }
  auto empty = zip->read("empty", 0);
  ASSERT_TRUE(empty.ok()) << empty.error().message;
  EXPECT_TRUE(empty->empty());
  auto info = zip->stat("zstd.bin");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->method, archive::kMethodZstd);
  EXPECT_EQ(info->size, big.size());
}

TEST(ZipReader, RefusesDamagedOversizedAndMissingEntries) {
  const auto data = pattern(5000);
  auto zip = ZipReader::open_bytes(make_zip({
      {"bad_crc_deflate", data, ZipMethod::Deflate, true},
      {"bad_crc_zstd", data, ZipMethod::Zstd, true},
      {"bad_crc_stored", data, ZipMethod::Stored, true},
      {"understated_zstd", data, ZipMethod::Zstd, false, 100},
      {"understated_deflate", data, ZipMethod::Deflate, false, 100},
      {"ok", data, ZipMethod::Zstd},
  }));
  ASSERT_TRUE(zip.ok()) << zip.error().message;
  struct Case {
    const char* name;
    std::uint64_t limit;
    const char* message_start;
    ErrorKind kind;
  } cases[] = {
      {"bad_crc_deflate", 1 << 20, "checksum mismatch", ErrorKind::invalid_input},
      {"bad_crc_zstd", 1 << 20, "checksum mismatch", ErrorKind::invalid_input},
      {"bad_crc_stored", 1 << 20, "checksum mismatch", ErrorKind::invalid_input},
      // The directory claims 100 bytes: the real content must not get through.
      {"understated_zstd", 1 << 20, "", ErrorKind::invalid_input},
      {"understated_deflate", 1 << 20, "", ErrorKind::invalid_input},
      {"ok", 4999, "entry too large", ErrorKind::too_large},
      {"missing", 1 << 20, "entry not found: missing", ErrorKind::not_found},
  };
  for (const Case& c : cases) {
    auto r = zip->read(c.name, c.limit);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message.rfind(c.message_start, 0), 0u) << c.name << ": " << r.error().message;
    EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().message;
  }
  EXPECT_EQ(zip->stat("missing").error().kind, ErrorKind::not_found);
  EXPECT_EQ(zip->read(std::string_view("ok\0x", 4), 1 << 20).error().kind, ErrorKind::not_found);
  EXPECT_TRUE(zip->read("ok", 5000).ok());
}

TEST(ZipReader, TruncatedZstdDataFails) {
  auto data = pattern(20000);
  // Half a Zstandard frame, written as a stored entry whose method fields are
  // then changed to 93.
  auto comp = test_support::zstd_compress(data);
  comp.resize(comp.size() / 2);
  auto broken = make_zip({{"z", comp, ZipMethod::Stored}});
  // Patch the method fields (local header offset 8, central header offset 10).
  broken[8] = 93;
  const std::size_t central = broken.size() - 22 - (46 + 1);
  broken[central + 10] = 93;
  auto zip = ZipReader::open_bytes(std::move(broken));
  ASSERT_TRUE(zip.ok()) << zip.error().message;
  auto r = zip->read("z", 1 << 20);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "truncated Zstandard data in z");
  EXPECT_EQ(r.error().kind, ErrorKind::invalid_input);
}

// What is no archive is the input's fault; a file that is not there is the
// system's "not found", with its errno.
TEST(ZipReader, RefusesWhatIsNoArchive) {
  struct Case {
    const char* what;
    common::Result<ZipReader> opened;
    const char* message;
    ErrorKind kind;
  };
  Case cases[] = {
      {"no bytes", ZipReader::open_bytes({}), "invalid zip archive: empty data", ErrorKind::invalid_input},
      {"not a zip", ZipReader::open_bytes(bytes_of("PK\x03\x04 not really a zip")),
       "invalid zip archive: Not a zip archive", ErrorKind::invalid_input},
      {"missing", ZipReader::open_file("/nonexistent/dir/a.zip"), "No such file or directory (os error 2)",
       ErrorKind::not_found},
      {"NUL", ZipReader::open_file(std::string("a\0b.zip", 7)), "invalid path", ErrorKind::invalid_input},
      {"a directory", ZipReader::open_file("/"), "not a regular file", ErrorKind::invalid_input},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.opened.ok()) << c.what;
    EXPECT_EQ(c.opened.error().message, c.message) << c.what;
    EXPECT_EQ(c.opened.error().kind, c.kind) << c.what;
  }
  EXPECT_EQ(ZipReader::open_file("/nonexistent/dir/a.zip").error().errnum, ENOENT);
}

TEST(ZipReader, OpensFilesButNotFifos) {
  const auto dir = std::filesystem::temp_directory_path() / ("qm_zip_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "a.zip";
  {
    const auto bytes = make_zip({{"a.txt", bytes_of("hello"), ZipMethod::Deflate}});
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  auto zip = ZipReader::open_file(file.string());
  ASSERT_TRUE(zip.ok()) << zip.error().message;
  auto r = zip->read("a.txt", 5);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(as_text(*r), "hello");

  const auto fifo = dir / "fifo.zip";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ZipReader::open_file(fifo.string()).ok());  // and does not block
  std::filesystem::remove_all(dir);
}

// By position: every entry can be opened without reading it, read whole,
// or streamed into a file, with the checks of a read by name.
TEST(ZipReader, EntriesByPosition) {
  const auto big = pattern(300000);
  auto zip = ZipReader::open_bytes(make_zip({
      {"stored", bytes_of("plain"), ZipMethod::Stored},
      {"deflated", big, ZipMethod::Deflate},
      {"zstd", big, ZipMethod::Zstd},
      {"bad_crc", big, ZipMethod::Zstd, true},
      {"encrypted", big, ZipMethod::Deflate, false, -1, 0x0001},
      {"huge", bytes_of("tiny"), ZipMethod::Deflate, false, 0x7fffffff},
  }));
  ASSERT_TRUE(zip.ok()) << zip.error().message;
  ASSERT_EQ(zip->entry_count(), 6u);
  auto info = zip->stat_index(2);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->name, "zstd");
  EXPECT_EQ(info->method, archive::kMethodZstd);
  EXPECT_EQ(zip->stat_index(6).error().kind, ErrorKind::not_found);

  for (std::size_t i : {0u, 1u, 2u, 3u, 5u}) EXPECT_TRUE(zip->open_index(i).ok()) << i;
  auto encrypted = zip->open_index(4);
  ASSERT_FALSE(encrypted.ok());
  EXPECT_EQ(encrypted.error().message, "cannot open entry encrypted: No password provided");
  EXPECT_EQ(encrypted.error().kind, ErrorKind::invalid_input);

  EXPECT_EQ(as_text(*zip->read_index(0, 5)), "plain");
  EXPECT_EQ(*zip->read_index(2, big.size()), big);

  qm_test::TempDir dir;
  {
    // A write the system refuses is the system's failure, with its errno.
    const std::string path = qm_test::write_file(dir, "read_only", "");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto refused = zip->copy_index(0, fd, 5);
    ::close(fd);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ErrorKind::io);
    EXPECT_EQ(refused.error().errnum, EBADF);
  }
  struct Case {
    std::size_t index;
    std::uint64_t limit;
    const char* error;  // nullptr: copied whole
    ErrorKind kind = ErrorKind::other;
  } cases[] = {
      {1, big.size(), nullptr},
      {2, big.size(), nullptr},
      {3, big.size(), "checksum mismatch: bad_crc", ErrorKind::invalid_input},
      {4, big.size(), "cannot open entry encrypted: No password provided", ErrorKind::invalid_input},
      {5, 1 << 20, "entry too large: huge", ErrorKind::too_large},  // refused on its declared size
      {1, big.size() - 1, "entry too large: deflated", ErrorKind::too_large},
  };
  for (const Case& c : cases) {
    const std::string path = dir / ("out" + std::to_string(c.index));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    auto copied = zip->copy_index(c.index, fd, c.limit);
    ::close(fd);
    if (!c.error) {
      ASSERT_TRUE(copied.ok()) << c.index << ": " << copied.error().message;
      EXPECT_EQ(qm_test::read_file(path), as_text(big)) << c.index;
    } else {
      ASSERT_FALSE(copied.ok()) << c.index;
      EXPECT_EQ(copied.error().message, c.error);
      EXPECT_EQ(copied.error().kind, c.kind) << c.error;
    }
  }
}

// An entry whose directory understates its size is refused once its
// content passes that size, and no more than that size is ever written.
TEST(ZipReader, ACopyStopsAtTheSizeTheDirectoryStates) {
  const auto big = pattern(300000);
  auto zip = ZipReader::open_bytes(make_zip({
      {"deflated", big, ZipMethod::Deflate, false, 10},
      {"zstd", big, ZipMethod::Zstd, false, 10},
      {"deflated_by_one", big, ZipMethod::Deflate, false, static_cast<std::int64_t>(big.size()) - 1},
  }));
  ASSERT_TRUE(zip.ok()) << zip.error().message;
  qm_test::TempDir dir;
  for (std::size_t i = 0; i < zip->entry_count(); ++i) {
    const archive::EntryInfo info = *zip->stat_index(i);
    SCOPED_TRACE(info.name);
    const std::string path = dir / info.name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    auto copied = zip->copy_index(i, fd, 1 << 20);
    ::close(fd);
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error().message, "inconsistent entry size: " + info.name);
    EXPECT_EQ(copied.error().kind, ErrorKind::invalid_input);
    EXPECT_LE(qm_test::read_file(path).size(), info.size);
  }
}

// An entry whose directory states another size than it holds fails, by
// name and by position, and nothing past the stated size is kept: a copy
// holds at most the stated bytes, the first of the entry's.
TEST(ZipReader, LyingSizesFailAndKeepNothingPastTheStatedSize) {
  const auto data = pattern(5000);
  struct Case {
    ZipMethod method;
    std::int64_t stated;
    std::uint64_t limit;
    const char* error;
    std::uint64_t copied;  // at most this many bytes in the file a copy leaves behind
  } cases[] = {
      {ZipMethod::Stored, 100, 1 << 20, "inconsistent entry size: e", 100},
      // libzip itself checks a stored entry that ends early.
      {ZipMethod::Stored, 5001, 1 << 20, "cannot read entry e: Zip archive inconsistent", 5000},
      {ZipMethod::Deflate, 0, 1 << 20, "inconsistent entry size: e", 0},
      {ZipMethod::Deflate, 100, 1 << 20, "inconsistent entry size: e", 100},
      {ZipMethod::Deflate, 4999, 5000, "inconsistent entry size: e", 4999},
      {ZipMethod::Deflate, 9000, 1 << 20, "inconsistent entry size: e", 5000},
      {ZipMethod::Zstd, 100, 1 << 20, "inconsistent entry size: e", 100},
      {ZipMethod::Zstd, 5001, 6000, "inconsistent entry size: e", 5000},
      // More than the limit comes: refused as it comes.
      {ZipMethod::Deflate, 100, 4000, "entry too large: e", 0},
      {ZipMethod::Zstd, 100, 4000, "entry too large: e", 0},
      {ZipMethod::Stored, 100, 4000, "entry too large: e", 0},
      // A stated size over the limit: refused before anything is read.
      {ZipMethod::Zstd, 9000, 6000, "entry too large: e", 0},
  };
  qm_test::TempDir dir;
  for (const Case& c : cases) {
    const std::string what = std::to_string(static_cast<int>(c.method)) + "/" + std::to_string(c.stated) +
                             "/" + std::to_string(c.limit);
    auto zip = ZipReader::open_bytes(make_zip({{"e", data, c.method, false, c.stated}}));
    ASSERT_TRUE(zip.ok()) << what << ": " << zip.error().message;
    auto by_name = zip->read("e", c.limit);
    ASSERT_FALSE(by_name.ok()) << what;
    EXPECT_EQ(by_name.error().message, c.error) << what;
    const ErrorKind kind = std::string_view(c.error).starts_with("entry too large")
                               ? ErrorKind::too_large
                               : ErrorKind::invalid_input;
    EXPECT_EQ(by_name.error().kind, kind) << what;
    auto by_index = zip->read_index(0, c.limit);
    ASSERT_FALSE(by_index.ok()) << what;
    EXPECT_EQ(by_index.error().message, c.error) << what;

    const std::string path = dir / "copy";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    auto copied = zip->copy_index(0, fd, c.limit);
    ::close(fd);
    ASSERT_FALSE(copied.ok()) << what;
    EXPECT_EQ(copied.error().message, c.error) << what;
    EXPECT_EQ(copied.error().kind, kind) << what;
    const std::string kept = qm_test::read_file(path);
    EXPECT_LE(kept.size(), c.copied) << what;
    EXPECT_EQ(kept, as_text(data).substr(0, kept.size())) << what;
  }
}

// A big entry comes whole into one buffer of its size, whatever its method
// (and bigger than any room a reader might set aside on the directory's
// word alone).
TEST(ZipReader, ReadsABigEntryIntoOneBufferOfItsSize) {
  const auto big = pattern((std::size_t{17} << 20) + 12345);
  auto zip = ZipReader::open_bytes(make_zip({
      {"stored", big, ZipMethod::Stored},
      {"deflated", big, ZipMethod::Deflate},
      {"zstd", big, ZipMethod::Zstd},
  }));
  ASSERT_TRUE(zip.ok()) << zip.error().message;
  for (const char* name : {"stored", "deflated", "zstd"}) {
    auto r = zip->read(name, big.size());
    ASSERT_TRUE(r.ok()) << name << ": " << r.error().message;
    EXPECT_EQ(*r, big) << name;
    EXPECT_EQ(r->capacity(), big.size()) << name;
  }
}

// The process's peak resident memory in KiB.
long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A directory that claims far more than the entry holds costs no memory for
// the claim: only what comes is ever touched. (The other tests here peak far
// below the claim, so the peak would show it.)
TEST(ZipReader, AClaimedSizeCostsNoMemoryUntilTheBytesCome) {
  if (!qm_test::kResidentMemoryMeansUse) GTEST_SKIP() << "resident memory says nothing about use here";
  constexpr std::int64_t kClaim = std::int64_t{200} << 20;
  for (ZipMethod method : {ZipMethod::Stored, ZipMethod::Deflate, ZipMethod::Zstd}) {
    auto zip = ZipReader::open_bytes(make_zip({{"e", pattern(5000), method, false, kClaim}}));
    ASSERT_TRUE(zip.ok()) << zip.error().message;
    const long before = peak_rss_kib();
    auto r = zip->read("e", std::uint64_t{256} << 20);
    EXPECT_FALSE(r.ok());
    EXPECT_LT(peak_rss_kib() - before, 32 * 1024) << static_cast<int>(method);
  }
}

}  // namespace
