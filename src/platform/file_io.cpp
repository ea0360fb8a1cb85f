#include "platform/file_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "common/os_error.hpp"
#include "platform/temp_dir.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

using common::os_error;

namespace {

common::Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes `bytes` and closes `fd`, whatever happens; the first failure wins.
common::Status write_and_close(UniqueFd fd, std::string_view bytes) {
  common::Status written = write_all(fd.get(), bytes);
  if (::close(fd.release()) != 0 && written) written = os_error(errno);
  return written;
}

// The process's umask, read without changing it (umask(2) can only be read
// by setting it, which would race with other threads creating files).
mode_t current_umask() {
  std::FILE* f = std::fopen("/proc/self/status", "re");
  mode_t mask = 022;
  if (!f) return mask;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    unsigned int value = 0;
    if (std::sscanf(line, "Umask: %o", &value) == 1) {
      mask = static_cast<mode_t>(value & 0777);
      break;
    }
  }
  std::fclose(f);
  return mask;
}

// Reads `fd` to its end into `out`, which may hold at most `limit` bytes;
// `expected` is a first guess at the size. False with `error` set on
// failure ("file too large" beyond the limit).
template <class Bytes>
bool read_to_end(int fd, std::uint64_t limit, std::size_t expected, Bytes& out, common::Error& error) {
  std::size_t got = 0;
  try {
    // One byte more than expected, so that the end is seen without growing.
    out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(expected, limit)) + 1);
    for (;;) {
      if (got == out.size()) {
        if (got > limit) break;
        out.resize(static_cast<std::size_t>(
            std::min<std::uint64_t>(limit + 1, std::max<std::uint64_t>(2 * out.size(), 65536))));
      }
      const ssize_t n = ::read(fd, reinterpret_cast<char*>(out.data()) + got, out.size() - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        error = os_error(errno);
        return false;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
  } catch (const std::bad_alloc&) {
    error = os_error(ENOMEM);
    return false;
  }
  if (got > limit) {
    error = common::Error("file too large", common::ErrorKind::too_large);
    return false;
  }
  out.resize(got);
  return true;
}

// The hidden file's name up to ".tmp": unique among the replacements of
// all processes alive (the process id and a number of its own).
std::string hidden_stem() {
  static std::atomic<std::uint64_t> next{0};
  return ".qm-" + std::to_string(::getpid()) + "-" + std::to_string(next.fetch_add(1));
}

// ".tmp" and as much of the end of `suffix` as keeps the whole name, with a
// clash number, within `limit` bytes.
std::string hidden_suffix(std::string_view stem, std::string_view suffix, std::size_t limit) {
  constexpr std::size_t kClashNumber = 6;  // "-99999" at most
  const std::size_t fixed = stem.size() + 4 + kClashNumber;
  const std::size_t room = limit > fixed ? limit - fixed : 0;
  if (suffix.size() > room) suffix.remove_prefix(suffix.size() - room);
  return ".tmp" + std::string(suffix);
}

// The decimal digits at the start of `text`, taken off it; none when there
// are none.
std::optional<std::uint64_t> take_number(std::string_view& text) {
  std::uint64_t value = 0;
  std::size_t n = 0;
  for (; n < text.size() && text[n] >= '0' && text[n] <= '9' && n < 19; ++n)
    value = value * 10 + (text[n] - '0');
  if (n == 0) return std::nullopt;
  text.remove_prefix(n);
  return value;
}

}  // namespace

std::optional<pid_t> replacement_owner(std::string_view name) {
  // What hidden_stem, create_unique_file's clash number and hidden_suffix
  // make: ".qm-" PID "-" N ["-" CLASH] ".tmp" ...
  if (!name.starts_with(".qm-")) return std::nullopt;
  name.remove_prefix(4);
  const std::optional<std::uint64_t> pid = take_number(name);
  if (!pid || *pid == 0 || *pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max()) ||
      !name.starts_with('-'))
    return std::nullopt;
  name.remove_prefix(1);
  if (!take_number(name)) return std::nullopt;
  if (name.starts_with('-')) {
    name.remove_prefix(1);
    if (!take_number(name)) return std::nullopt;
  }
  if (!name.starts_with(".tmp")) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

namespace {

// Whether the hidden files of `owner` may still be in use: a process that
// runs this same program, or one that cannot be looked at.
bool may_be_in_use_by(pid_t owner) {
  if (owner == ::getpid()) return true;
  if (::kill(owner, 0) != 0 && errno == ESRCH) return false;
  struct stat ours {};
  struct stat theirs {};
  if (::stat("/proc/self/exe", &ours) != 0) return true;
  const std::string exe = "/proc/" + std::to_string(owner) + "/exe";
  if (::stat(exe.c_str(), &theirs) != 0) return errno != ENOENT;  // gone meanwhile, or not ours to see
  // Another program under a number that came free again.
  return theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
}

}  // namespace

std::size_t remove_stale_replacements(const std::filesystem::path& dir) {
  if (has_nul(dir.native())) return 0;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return 0;
  }
  std::size_t removed = 0;
  while (const dirent* e = ::readdir(listing)) {
    const std::optional<pid_t> owner = replacement_owner(e->d_name);
    if (!owner || may_be_in_use_by(*owner)) continue;
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(fd, e->d_name, 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

common::Result<std::string> read_file(const std::filesystem::path& path) {
  if (has_nul(path.native())) return common::Error("invalid path");
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return os_error(errno);
  // A regular file's size makes one buffer of the right size (instead of
  // one doubled and copied again and again); a pipe's bytes come as they do.
  struct stat st {};
  const std::size_t expected = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0
                                   ? static_cast<std::size_t>(st.st_size)
                                   : 0;
  std::string data;
  common::Error error;
  if (!read_to_end(fd.get(), std::numeric_limits<std::uint64_t>::max() - 1, expected, data, error))
    return error;
  return data;
}

common::Result<UniqueFd> open_regular_file(const std::filesystem::path& path) {
  if (has_nul(path.native())) return common::Error("invalid path");
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return os_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return common::Error("not a regular file");
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

template <class Bytes>
common::Result<Bytes> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  if (has_nul(path.native())) return common::Error("invalid path");
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return os_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return common::Error("not a regular file");
  return read_opened_file<Bytes>(fd, max_bytes);
}

template <class Bytes>
common::Result<Bytes> read_opened_file(const UniqueFd& fd, std::uint64_t max_bytes) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return common::Error("file too large", common::ErrorKind::too_large);
  Bytes data;
  common::Error error;
  if (!read_to_end(fd.get(), max_bytes, static_cast<std::size_t>(st.st_size), data, error)) return error;
  return data;
}

template common::Result<std::string> read_opened_file(const UniqueFd&, std::uint64_t);

common::Result<std::size_t> read_at(const UniqueFd& fd, std::uint64_t offset, std::span<char> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    if (offset + got > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;
    const ssize_t n = ::pread(fd.get(), out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

template common::Result<std::string> read_regular_file(const std::filesystem::path&, std::uint64_t);
template common::Result<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path&,
                                                                     std::uint64_t);

common::Status write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (has_nul(path.native())) return common::Error("invalid path");
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return os_error(errno);
  struct stat opened {};
  const bool regular = ::fstat(fd.get(), &opened) == 0 && S_ISREG(opened.st_mode);
  common::Status written = write_and_close(std::move(fd), bytes);
  if (!written && regular) {
    // Only the file written here goes: never a link to it, nor whatever
    // took its name in the meantime.
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
      ::unlink(path.c_str());
  }
  return written;
}

common::Status replace_file(const std::filesystem::path& path, std::string_view bytes,
                            const ReplaceOptions& options) {
  QM_TRY(FileReplacement out, FileReplacement::begin(path, options));
  QM_TRY_VOID(write_all(out.fd(), bytes));
  return out.commit();
}

common::Result<FileReplacement> FileReplacement::begin(
    const std::filesystem::path& path, const ReplaceOptions& options,
    const std::function<void(const std::filesystem::path&)>& before_create) {
  if (has_nul(path.native())) return common::Error("invalid path");
  std::filesystem::path target = path;
  struct stat st;
  const bool is_link = ::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  if (is_link && options.follow_links) {
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::canonical(target, ec);
    if (!ec) target = std::move(resolved);  // a dangling link is replaced itself
  }
  mode_t mode = 0666 & ~current_umask();
  // Without following, a link is replaced like any other name: what it
  // points to is neither looked at nor touched.
  const bool found = options.follow_links || !is_link ? ::stat(target.c_str(), &st) == 0 : false;
  if (found) {
    // Renaming a file over a directory fails only at the end; say so now.
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    if (S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  }

  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  const std::string stem = hidden_stem();
  const std::string suffix =
      hidden_suffix(stem, options.temp_suffix, std::max(target.filename().native().size(), kHiddenNameBytes));
  QM_TRY(UniqueFile tmp, create_unique_file(dir, stem, suffix, before_create));
  FileReplacement out;
  out.target_ = std::move(target);
  out.temp_path_ = std::move(tmp.path);
  out.fd_ = std::move(tmp.fd);
  out.mode_ = mode;
  out.sync_ = options.sync;
  out.cleanup_ = InterruptCleanup::remove_path(out.temp_path_);
  return out;
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : target_(std::move(other.target_)),
      temp_path_(std::exchange(other.temp_path_, {})),
      fd_(std::move(other.fd_)),
      mode_(other.mode_),
      sync_(other.sync_),
      cleanup_(std::move(other.cleanup_)) {}

FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temp_path_ = std::exchange(other.temp_path_, {});
    fd_ = std::move(other.fd_);
    mode_ = other.mode_;
    sync_ = other.sync_;
    cleanup_ = std::move(other.cleanup_);
  }
  return *this;
}

FileReplacement::~FileReplacement() {
  discard();
}

void FileReplacement::discard() noexcept {
  fd_.reset();
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  temp_path_.clear();
  cleanup_ = {};
}

common::Status FileReplacement::write(std::string_view bytes) {
  if (temp_path_.empty() || !fd_) return common::Error("file replacement already finished");
  return write_all(fd_.get(), bytes);
}

common::Status FileReplacement::commit() {
  if (temp_path_.empty() || !fd_) return common::Error("file replacement already finished");
  common::Status done;
  if (::fchmod(fd_.get(), static_cast<mode_t>(mode_)) != 0) done = os_error(errno);
  if (done && sync_ && ::fsync(fd_.get()) != 0) done = os_error(errno);
  if (done && ::close(fd_.release()) != 0) done = os_error(errno);
  if (done && ::rename(temp_path_.c_str(), target_.c_str()) != 0) done = os_error(errno);
  if (done) temp_path_.clear();  // it is the target now
  discard();
  return done;
}

common::Result<NewFile> create_new_file(const std::filesystem::path& path, std::string_view bytes) {
  if (has_nul(path.native())) return common::Error("invalid path");
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) {
    if (errno == EEXIST) return NewFile::AlreadyExists;
    return os_error(errno);
  }
  if (common::Status written = write_and_close(std::move(fd), bytes); !written) {
    ::unlink(path.c_str());
    return std::move(written).error();
  }
  return NewFile::Created;
}

common::Status create_dir_all(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text.empty()) return {};
  if (has_nul(path.native())) return common::Error("invalid path");
  if (::mkdir(text.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err == ENOENT) {
    std::string parent = text;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    const std::size_t slash = parent.find_last_of('/');
    if (slash != std::string::npos) {
      parent.resize(slash == 0 ? 1 : slash);
      if (parent != text) {
        QM_TRY_VOID(create_dir_all(parent));
        if (::mkdir(text.c_str(), 0777) == 0) return {};
        err = errno;
      }
    }
  }
  if (err == EEXIST) {
    struct stat st {};
    if (::stat(text.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  }
  return os_error(err);
}

}  // namespace platform
