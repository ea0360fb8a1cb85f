#pragma once
// Whole-file reads and writes, and directory creation, with the system's
// error texts ("No such file or directory (os error 2)"). Descriptors are
// close-on-exec.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/interrupt.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

// True when `path` holds a NUL byte: no file has such a name, and the system
// would cut it short there and reach another one.
[[nodiscard]] inline bool has_nul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

// The bytes of the file at `path`, whatever it is (a pipe too: an animation
// file may come from one).
common::Result<std::string> read_file(const std::filesystem::path& path);

// The regular file at `path`, opened for reading: a path holding NUL is
// "invalid path", a directory the system's EISDIR text, anything else but a
// regular file "not a regular file" (a FIFO or a device never blocks the
// open); otherwise the system's error text.
common::Result<UniqueFd> open_regular_file(const std::filesystem::path& path);

// The bytes of the regular file at `path`, for inputs that must be files:
// pictures, fonts, the project's files. Refused before anything is read: a
// path holding NUL ("invalid path": the system would cut it short and open
// another file), anything but a regular file once opened ("not a regular
// file"; a FIFO or a device never blocks the open), a file of more than
// `max_bytes` ("file too large", checked on its size and again while
// reading, should it grow meanwhile); otherwise the system's error text.
// `Bytes` is std::string or std::vector<std::uint8_t>.
template <class Bytes = std::string>
common::Result<Bytes> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// The rest of a file that `open_regular_file` opened, at most `max_bytes`
// ("file too large", checked on its size and again while reading).
template <class Bytes = std::string>
common::Result<Bytes> read_opened_file(const UniqueFd& fd, std::uint64_t max_bytes);

// Reads bytes of a file that `open_regular_file` opened from `offset` on
// into `out` until it is full or the file ends, and returns how many were
// read (fewer than `out` holds only at the file's end); the system's error
// text on failure.
common::Result<std::size_t> read_at(const UniqueFd& fd, std::uint64_t offset, std::span<char> out);

// Creates the file or replaces its whole content with `bytes` (mode 0666
// before the umask). A regular file that cannot be written completely is
// removed, so that no cut-short file stands under the name (the old content
// is gone either way).
common::Status write_file(const std::filesystem::path& path, std::string_view bytes);

// How `replace_file` and `FileReplacement` treat the name they replace.
struct ReplaceOptions {
  // A symbolic link at the path: followed, so that the file it names is
  // replaced (documents a user links on purpose), or replaced itself, so
  // that nothing outside the link's directory is ever written (the output
  // files of a batch render, where a planted link must not redirect a
  // write).
  bool follow_links = true;
  // The new file is synced before the rename, so that after a crash the
  // name holds either the old or the new content in full. Frames that are
  // rendered again as easily skip it.
  bool sync = true;
  // Ends the hidden file's name, for a writer that reads the type of its
  // output from the name.
  std::string_view temp_suffix;
};

// The hidden file beside a name it replaces is ".qm-", the process id, "-",
// a number of the process's own, ".tmp" and the suffix asked for (an
// existing name, left by a process long gone, gets "-N" as well): names of
// two replacements never clash, and the hidden name is never longer than
// the name it replaces or, for a short name, than kHiddenNameBytes, so a
// name near the system's limit (255 bytes) can be replaced too. A suffix
// too long for that keeps only its end.
inline constexpr std::size_t kHiddenNameBytes = 64;

// The process id in the file name `name` when it has the form of a
// replacement's hidden file (".qm-PID-N.tmp…", with or without the "-N" of a
// clash), whichever process made it; none for any other name. Watchers leave
// such names out, and a start of the server clears those that a process
// killed outright left behind.
std::optional<pid_t> replacement_owner(std::string_view name);

// Removes from the directory `dir` (a link to one is followed) the hidden
// files of replacements that no running process of this program owns: what
// a process killed outright (kill -9, a crash) left behind. Left alone:
// hidden files of this process, and of a process that may be this program
// (the same executable, or one that cannot be looked at); names of any
// other form; anything but a regular file; what lies in subdirectories. A
// directory that is missing or cannot be read is no failure. Returns how
// many files were removed.
std::size_t remove_stale_replacements(const std::filesystem::path& dir);

// Replaces the file at `path` with `bytes` as a whole or not at all: the
// bytes go to a new hidden file beside it, which is synced and then renamed
// over it, so a failure leaves any previous file untouched (and no partial
// file behind), and a reader never sees the file half-written. A symbolic
// link is followed unless `options` say otherwise. The new file keeps the
// mode of the regular file it replaces; a new one gets 0666 less the umask.
common::Status replace_file(const std::filesystem::path& path, std::string_view bytes,
                            const ReplaceOptions& options = {});

// `replace_file` for output written bit by bit: the bytes go to `fd()` (a
// new hidden file beside `path`, read and write), and `commit` makes them
// the file at `path` (mode, sync and rename as `replace_file` does). Dropped
// without a successful commit, the hidden file is removed and any previous
// file stays as it was.
//
//   QM_TRY(FileReplacement out, FileReplacement::begin(path));
//   ... write to out.fd() ...
//   QM_TRY_VOID(out.commit());
class FileReplacement {
 public:
  // Fails with the system's text when the hidden file cannot be created
  // (for example when the directory is missing), and with EISDIR's text when
  // `path` is a directory. `before_create`, when set, is told the hidden
  // file's path just before the file is made (for a caller that must know
  // the name first).
  static common::Result<FileReplacement> begin(
      const std::filesystem::path& path, const ReplaceOptions& options = {},
      const std::function<void(const std::filesystem::path&)>& before_create = {});
  // `begin` with only `temp_suffix` set: for a writer that goes by the
  // name's extension (ffmpeg picks its container format so):
  // ".qm-4242-7.tmp.mp4".
  static common::Result<FileReplacement> begin(const std::filesystem::path& path,
                                               std::string_view temp_suffix) {
    return begin(path, ReplaceOptions{.temp_suffix = temp_suffix});
  }

  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&& other) noexcept;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();

  [[nodiscard]] int fd() const { return fd_.get(); }
  // The hidden file's path, until it is committed or dropped.
  [[nodiscard]] const std::filesystem::path& temp_path() const { return temp_path_; }
  // Appends `bytes` to the hidden file.
  common::Status write(std::string_view bytes);
  common::Status commit();

 private:
  FileReplacement() = default;
  void discard() noexcept;

  std::filesystem::path target_;
  std::filesystem::path temp_path_;
  UniqueFd fd_;
  unsigned mode_ = 0;
  bool sync_ = true;
  InterruptCleanup cleanup_;  // the hidden file goes on SIGINT or SIGTERM
};

enum class NewFile { Created, AlreadyExists };
// Creates the file at `path` exclusively (never through an existing name or
// a dangling link: those are `AlreadyExists`) and writes `bytes` into it. A
// file that cannot be written completely is removed again.
common::Result<NewFile> create_new_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the directory `path` and every missing parent (0777 less the
// umask); an existing directory is fine, an empty path needs nothing. The
// error is the system's text for the step that failed.
common::Status create_dir_all(const std::filesystem::path& path);

}  // namespace platform
