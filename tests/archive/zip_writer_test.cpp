// The zip writer: what it writes reads back through our reader and through
// an independent one (Python's zipfile), with the settings every entry
// carries, and the format's limits end the write with an error.

#include "archive/zip_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/zip_reader.hpp"
#include "support/files.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using archive::DosTime;
using archive::ZipReader;
using archive::ZipSettings;
using archive::ZipWriter;

// Byte i is (i * 7 + i / 251) & 0xff, so byte 1 is 7 and byte 251 is 222. The i / 251 term shifts
// the sequence once every 251 bytes, so the data does not repeat every 256 bytes.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

// Turns the reader's byte vectors into strings so they compare directly with the text that was
// written.
std::string as_text(const std::vector<std::uint8_t>& v) {
  return std::string(v.begin(), v.end());
}

// The time field packs hour << 11 | minute << 5 | seconds / 2, and the date field packs (year -
// 1980) << 9 | month << 5 | day. Any instant outside 1980 to 2107 comes out as time 0 and date
// 0x21, which is 1980-01-01. For example, 1700000000 has year 2023, which is 43 after 1980.
TEST(DosTime, FromUnixSecondsInUtc) {
  struct Case {
    std::int64_t seconds;
    std::uint16_t time, date;
  } cases[] = {
      {0, 0, 0x21},                                                       // 1970: before the format's range
      {315532800, 0, 0x21},                                               // 1980-01-01 00:00:00
      {315532799, 0, 0x21},                                               // 1979-12-31 23:59:59
      {1700000000, 22 << 11 | 13 << 5 | 20 / 2, 43 << 9 | 11 << 5 | 14},  // 2023-11-14 22:13:20
      {1700000001, 22 << 11 | 13 << 5 | 20 / 2, 43 << 9 | 11 << 5 | 14},  // odd seconds round down
      {4354819199, 23 << 11 | 59 << 5 | 29, 127 << 9 | 12 << 5 | 31},     // 2107-12-31 23:59:59
      {4354819200, 0, 0x21},                                              // 2108-01-01: beyond it
  };
  for (const Case& c : cases) {
    const DosTime t = archive::dos_time_from_unix(c.seconds);
    // The seconds are streamed with each check so a failure names its case.
    EXPECT_EQ(t.time, c.time) << c.seconds;
    EXPECT_EQ(t.date, c.date) << c.seconds;
  }
}

TEST(ZipWriter, EntriesReadBackInOrderStoredAndDeflated) {
  const std::string big = pattern(700000);  // many encoder and output chunks
  // The same entries are written and read back once for each method.
  for (archive::ZipMethod method : {archive::ZipMethod::Deflate, archive::ZipMethod::Stored}) {
    std::vector<std::uint8_t> out;
    ZipSettings settings;
    settings.method = method;
    ZipWriter zip = ZipWriter::to_memory(out, settings);
    ASSERT_TRUE(zip.start_entry("b/first.txt").ok());
    ASSERT_TRUE(zip.write("hello ").ok());
    ASSERT_TRUE(zip.write("world").ok());
    // No write follows this call, so the entry is empty. Starting "big.bin" ends it with zero
    // bytes.
    ASSERT_TRUE(zip.start_entry("a/empty").ok());
    ASSERT_TRUE(zip.start_entry("big.bin").ok());
    ASSERT_TRUE(zip.write(big).ok());
    ASSERT_TRUE(zip.start_entry("ünïcode.txt").ok());
    ASSERT_TRUE(zip.write("x").ok());
    ASSERT_TRUE(zip.finish().ok());
    // Once finish has succeeded, the writer takes no more entries.
    EXPECT_FALSE(zip.start_entry("late").ok());

    auto reader = ZipReader::open_bytes(out);
    ASSERT_TRUE(reader.ok()) << reader.error().message;
    // Names come back in the order they were written, not sorted: "b/first.txt" comes before
    // "a/empty".
    EXPECT_EQ(reader->entry_names(),
              (std::vector<std::string>{"b/first.txt", "a/empty", "big.bin", "ünïcode.txt"}));
    EXPECT_EQ(as_text(*reader->read("b/first.txt", 100)), "hello world");
    EXPECT_EQ(as_text(*reader->read("a/empty", 0)), "");
    EXPECT_EQ(as_text(*reader->read("big.bin", big.size())), big);
    EXPECT_EQ(as_text(*reader->read("ünïcode.txt", 1)), "x");
    auto info = reader->stat("big.bin");
    ASSERT_TRUE(info.ok());
    // The method number stored for the entry equals the enum's value.
    EXPECT_EQ(info->method, static_cast<std::uint16_t>(method));
    if (method == archive::ZipMethod::Deflate) {
      // Only deflate is expected to shrink the data. The pattern compresses even though it does
      // not repeat every 256 bytes.
      EXPECT_LT(info->compressed_size, big.size());
    }
  }
}

// Offsets come from the writer's own count: a descriptor that is not at
// offset 0 (or that others moved) changes nothing.
TEST(ZipWriter, WritesToAFileDescriptorWithPositionedWrites) {
  qm_test::TempDir dir;
  const std::string path = dir / "out.zip";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // The descriptor is moved to 12345 before the writer gets it. The archive must still read back,
  // because offsets come from the writer's own count.
  ASSERT_EQ(::lseek(fd, 12345, SEEK_SET), 12345);
  // At 2 << 20 (2 MiB), the data passes through more than one full write buffer.
  const std::string big = pattern(2 << 20);  // past the write buffer
  {
    // The block closes the writer before the descriptor is closed.
    ZipWriter zip = ZipWriter::to_fd(fd);
    ASSERT_TRUE(zip.start_entry("small").ok());
    ASSERT_TRUE(zip.write("s").ok());
    ASSERT_TRUE(zip.start_entry("big").ok());
    ASSERT_TRUE(zip.write(big).ok());
    ASSERT_TRUE(zip.finish().ok());
  }
  ::close(fd);
  auto reader = ZipReader::open_file(path);
  ASSERT_TRUE(reader.ok()) << reader.error().message;
  EXPECT_EQ(as_text(*reader->read("small", 1)), "s");
  EXPECT_EQ(as_text(*reader->read("big", big.size())), big);
}

TEST(ZipWriter, AnIndependentReaderSeesTheSettings) {
  const std::string python = "/usr/bin/python3";
  // The check needs an outside Python, so it is skipped where none is installed.
  if (!std::filesystem::exists(python)) GTEST_SKIP() << "no " << python;
  qm_test::TempDir dir;
  const std::string path = dir / "out.zip";
  std::vector<std::uint8_t> out;
  ZipSettings settings;
  // 1700000001 has an odd second, which rounds down, so Python reports 20 seconds.
  settings.time = archive::dos_time_from_unix(1700000001);  // 2023-11-14 22:13:20 UTC
  ZipWriter zip = ZipWriter::to_memory(out, settings);
  ASSERT_TRUE(zip.start_entry("scenes/s0.json").ok());
  ASSERT_TRUE(zip.write(pattern(100000)).ok());
  ASSERT_TRUE(zip.start_entry("qmpackage.json").ok());
  ASSERT_TRUE(zip.write("{}").ok());
  ASSERT_TRUE(zip.finish().ok());
  // The in-memory archive is saved to disk because the Python script reads it from a path.
  qm_test::write_file(dir, "out.zip", as_text(out));

  // testzip reads every entry and checks its CRC. The script exits with the entry's name if one is
  // bad, and otherwise prints one line of fields per entry.
  const char* script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    if bad is not None:
        sys.exit("bad entry " + bad)
    for i in z.infolist():
        print(i.filename, i.compress_type, i.create_system, hex(i.external_attr), i.date_time, i.file_size,
              i.flag_bits)
)";
  const auto r = qm_test::run_program(python, {"-c", script, path});
  ASSERT_EQ(r.status, 0) << r.err;
  // Compress type 8 is deflate, the default method. Create system 3 is Unix. The external
  // attributes hold mode 0100644 (a regular file, rw-r--r--) in their upper 16 bits. Both entries
  // carry the settings' time and flag bits of 0.
  EXPECT_EQ(r.out,
            "scenes/s0.json 8 3 0x81a40000 (2023, 11, 14, 22, 13, 20) 100000 0\n"
            "qmpackage.json 8 3 0x81a40000 (2023, 11, 14, 22, 13, 20) 2 0\n");
}

// The limits are set far below the format's own, so every limit is reached in a few bytes.
TEST(ZipWriter, NoZip64LimitsEndTheWrite) {
  ZipSettings small;
  small.max_entry_bytes = 1000;
  small.max_archive_bytes = 1500;
  small.max_entries = 3;
  small.method = archive::ZipMethod::Stored;

  {  // one entry over the limit, in one write or in several
    std::vector<std::uint8_t> out;
    ZipWriter zip = ZipWriter::to_memory(out, small);
    ASSERT_TRUE(zip.start_entry("a").ok());
    ASSERT_TRUE(zip.write(std::string(600, 'x')).ok());
    // Together 600 + 401 = 1001 bytes, one more than max_entry_bytes, so the entry fails on the
    // second write and not on the first.
    auto over = zip.write(std::string(401, 'x'));
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message, "zip entry a larger than 1000 bytes (ZIP64 is not written)");
    // The failure is final.
    auto later = zip.start_entry("b");
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error().message, over.error().message);
    EXPECT_FALSE(zip.finish().ok());
  }
  {  // entries within the limit, the archive over it
    std::vector<std::uint8_t> out;
    ZipWriter zip = ZipWriter::to_memory(out, small);
    ASSERT_TRUE(zip.start_entry("a").ok());
    ASSERT_TRUE(zip.write(std::string(900, 'x')).ok());
    ASSERT_TRUE(zip.start_entry("b").ok());
    // Each entry alone stays under 1000 bytes. But 900 + 900 bytes of data, plus the headers,
    // passes max_archive_bytes of 1500.
    auto over = zip.write(std::string(900, 'x'));
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message, "zip archive larger than 1500 bytes (ZIP64 is not written)");
  }
  {  // too many entries
    std::vector<std::uint8_t> out;
    ZipWriter zip = ZipWriter::to_memory(out, small);
    // The three empty entries use up max_entries. The fourth start is refused.
    for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(zip.start_entry(name).ok());
    auto over = zip.start_entry("d");
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message, "zip archive with more than 3 entries (ZIP64 is not written)");
  }
  {  // the format's own limits by default
    std::vector<std::uint8_t> out;
    // With default settings, a name is limited to 65535 bytes because the format stores its length
    // in 16 bits. 65536 bytes is one too many.
    ZipWriter zip = ZipWriter::to_memory(out);
    auto long_name = zip.start_entry(std::string(65536, 'n'));
    ASSERT_FALSE(long_name.ok());
    EXPECT_EQ(long_name.error().message, "zip entry name longer than 65535 bytes");
  }
}

// The descriptor is opened read-only, so any write to it fails.
TEST(ZipWriter, WriteFailuresOfTheFileAreReported) {
  qm_test::TempDir dir;
  const std::string path = dir / "ro.zip";
  qm_test::write_file(dir, "ro.zip", "");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ZipWriter zip = ZipWriter::to_fd(fd);
  // Start and write only fill the buffer. The failure first shows at finish, which reports it as
  // errno 9, EBADF.
  ASSERT_TRUE(zip.start_entry("a").ok());  // still in the write buffer
  ASSERT_TRUE(zip.write("x").ok());
  auto done = zip.finish();
  ::close(fd);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().message, "Bad file descriptor (os error 9)");
}

}  // namespace
