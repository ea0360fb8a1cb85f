/*
 * Serves files of the web directory for any request that no route claims. StaticFiles::open keeps
 * an O_PATH descriptor of the root and a blocking pool of its own. serve_static refuses methods
 * other than GET and HEAD; on that pool, load_static maps the request path to a relative path,
 * opens it beneath the root (with openat2, or by comparing canonical paths when openat2 is
 * unavailable), falls back to index.html for a directory, and reads a small file whole while
 * keeping the descriptor of a large one. The content type comes from the name's extension. A path
 * that cannot be mapped, opened or stat'ed is answered 404.
 */
#include "server/project_server/static_files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include "common/os_error.hpp"
#include "platform/unique_fd.hpp"
#include "server/http/form.hpp"
#include "server/runtime/blocking.hpp"

namespace server {

namespace {

struct Mime {
  std::string_view extension;
  std::string_view type;
};

// Searched in order and without regard to ASCII case; the first matching extension wins, and an
// unlisted one is application/octet-stream.
constexpr std::array kMimeTypes = {
    Mime{"html", "text/html"},
    Mime{"htm", "text/html"},
    Mime{"js", "text/javascript"},
    Mime{"mjs", "text/javascript"},
    Mime{"css", "text/css"},
    Mime{"json", "application/json"},
    Mime{"map", "application/json"},
    Mime{"txt", "text/plain"},
    Mime{"xml", "text/xml"},
    Mime{"svg", "image/svg+xml"},
    Mime{"png", "image/png"},
    Mime{"jpg", "image/jpeg"},
    Mime{"jpeg", "image/jpeg"},
    Mime{"gif", "image/gif"},
    Mime{"webp", "image/webp"},
    Mime{"avif", "image/avif"},
    Mime{"ico", "image/x-icon"},
    Mime{"wasm", "application/wasm"},
    Mime{"woff", "font/woff"},
    Mime{"woff2", "font/woff2"},
    Mime{"ttf", "font/ttf"},
    Mime{"otf", "font/otf"},
    Mime{"pdf", "application/pdf"},
    Mime{"mp4", "video/mp4"},
    Mime{"webm", "video/webm"},
    Mime{"mp3", "audio/mpeg"},
    Mime{"wav", "audio/wav"},
    Mime{"zip", "application/zip"},
    Mime{"webmanifest", "application/manifest+json"},
};

bool iequals_ascii(std::string_view a, std::string_view b) {
  return http::iequals(a, b);
}

// Opens `rel` beneath the directory `dir_fd`: the kernel refuses any
// resolution (of "..", an absolute link or a link that points out) that
// would leave it. Non-blocking, so a FIFO cannot hold the thread. -2 when
// the kernel has no openat2.
int open_beneath(int dir_fd, const std::string& rel) {
  // Shared by every thread: once any call sees ENOSYS or EPERM, every later call in the process
  // skips openat2 and returns -2. Relaxed ordering is enough here, because a race only costs one
  // extra failing system call.
  static std::atomic<bool> unsupported{false};
  if (!unsupported.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    // RESOLVE_NO_MAGICLINKS also refuses the kernel's magic links, such as those under /proc.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // An empty relative path names the root itself.
    const long fd = ::syscall(SYS_openat2, dir_fd, rel.empty() ? "." : rel.c_str(), &how, sizeof how);
    // Any other errno (a missing file, or a resolution the kernel refused) is a real answer and
    // comes back as -1.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
    unsupported.store(true, std::memory_order_relaxed);  // an old kernel or a filter: resolve by hand
  }
  return -2;
}

std::optional<std::string> canonical(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

// Matches only at a path component boundary: the root "/srv/web" accepts "/srv/web/a.js" and the
// root itself, but not "/srv/webx/a.js"; the root "/" accepts every path.
bool under(const std::string& path, const std::string& root) {
  if (path == root || root == "/") return true;
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// Without openat2: the canonical path must lie under the canonical root.
int open_canonical_under(const std::string& root, const std::string& rel) {
  // realpath resolves every link, so a link that points outside the root yields a path that fails
  // the under() test. The comparison is plain string prefixing, so root must be in the same
  // canonical form for anything under it to be found.
  std::optional<std::string> path = canonical(rel.empty() ? root : root + "/" + rel);
  if (!path || !under(*path, root)) return -1;
  // The path is already canonical, so O_NOFOLLOW refuses only a final component that became a link
  // after realpath ran.
  return ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
}

int open_under_root(const StaticFiles& files, const std::string& rel) {
  // When openat2 is unsupported, open_beneath returns -2 and the lookup falls through to the
  // canonical comparison.
  if (files.beneath) {
    const int fd = open_beneath(files.root_fd.get(), rel);
    if (fd != -2) return fd;
  }
  return open_canonical_under(files.root.native(), rel);
}

// What the blocking job found.
struct Found {
  bool ok = false;
  std::string_view type;
  std::uint64_t size = 0;
  std::string bytes;      // the whole file when it is small
  platform::UniqueFd fd;  // else the open file
};

Found load_static(const StaticFiles& files, const std::string& request_path, bool head) {
  Found found;
  std::optional<StaticFile> file = open_static_file(files, request_path);
  if (!file) return found;
  found.ok = true;
  found.type = file->content_type;
  found.size = file->size;
  // A HEAD request needs only the type and the size, so neither the bytes nor the descriptor is
  // kept.
  if (head) return found;
  // A larger file keeps its open descriptor, so that Response::file can send it without holding it
  // in memory.
  if (found.size > kStaticInlineLimit) {
    found.fd = std::move(file->fd);
    return found;
  }
  found.bytes.resize(found.size);
  std::size_t done = 0;
  // Short reads are resumed and EINTR is retried; end of file or any other error stops the loop.
  while (done < found.bytes.size()) {
    const ssize_t n = ::read(file->fd.get(), found.bytes.data() + done, found.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // A file that shrank while it was read goes out as far as it was read.
  found.bytes.resize(done);
  found.size = done;
  return found;
}

}  // namespace

common::Result<StaticFiles> StaticFiles::open(std::filesystem::path root) {
  // An O_PATH descriptor serves only to anchor the openat2 lookups and needs no read permission on
  // the directory.
  platform::UniqueFd fd(::open(root.c_str(), O_PATH | O_CLOEXEC));
  if (!fd) return common::os_error(errno);
  StaticFiles files;
  files.root = std::move(root);
  files.root_fd = std::move(fd);
  files.pool = std::make_shared<BlockingPool>(kStaticFileThreads);
  return files;
}

// Examples: "/a/./b//c" gives "a/b/c", "/" gives "" (the root), and "/x/../y" is refused. Decoding
// happens first, so an encoded ".." or backslash is refused too. A path without a leading '/' is
// refused as well.
std::optional<std::string> static_relative_path(std::string_view request_path) {
  if (!request_path.starts_with('/')) return std::nullopt;
  const std::string decoded = http::percent_decode(request_path, false);
  if (decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos) return std::nullopt;
  std::string rel;
  std::string_view rest = decoded;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") return std::nullopt;
    if (!rel.empty()) rel.push_back('/');
    rel.append(seg);
  }
  // "/app.js/" names a directory: the system refuses it for a file.
  if (!rel.empty() && decoded.back() == '/') rel.push_back('/');
  // For example, "/app.js/" gives "app.js/", which the open then fails with ENOTDIR when app.js is
  // a regular file.
  return rel;
}

std::optional<StaticFile> open_static_file(const StaticFiles& files, std::string_view request_path) {
  std::optional<std::string> rel = static_relative_path(request_path);
  if (!rel) return std::nullopt;
  platform::UniqueFd fd(open_under_root(files, *rel));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::nullopt;
  std::string name = *rel;
  // "docs" becomes "docs/index.html" and the root becomes "index.html"; the second open goes
  // through the same beneath-the-root check.
  if (S_ISDIR(st.st_mode)) {
    if (!name.empty() && name.back() != '/') name.push_back('/');
    name += "index.html";
    fd.reset(open_under_root(files, name));
    if (!fd || ::fstat(fd.get(), &st) != 0) return std::nullopt;
  }
  // The non-blocking open let FIFOs, devices and sockets get this far; they are refused here.
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  // The type comes from the name actually opened, so a directory is answered as text/html from its
  // index.html.
  return StaticFile{std::move(fd), static_cast<std::uint64_t>(st.st_size), content_type_for(name)};
}

std::string_view content_type_for(const std::filesystem::path& file) {
  const std::string name = file.filename().native();
  const std::size_t dot = name.rfind('.');
  // A leading dot is not an extension: ".hidden" is octet-stream, and "a.tar.gz" is looked up as
  // "gz".
  if (dot == std::string::npos || dot == 0) return "application/octet-stream";
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  for (const Mime& m : kMimeTypes) {
    if (iequals_ascii(ext, m.extension)) return m.type;
  }
  return "application/octet-stream";
}

boost::asio::awaitable<http::Response> serve_static(std::shared_ptr<const StaticFiles> files,
                                                    http::Request& req) {
  if (req.method != http::Method::Get && req.method != http::Method::Head) {
    http::Response refused = http::Response::empty(405);
    refused.with_header("allow", "GET,HEAD");
    co_return std::move(refused);
  }
  const bool head = req.method == http::Method::Head;
  // `files` (and its pool) outlives the job: this coroutine holds it until
  // the job has answered.
  auto job = [static_files = files.get(), path = std::string(req.path()), head] {
    return load_static(*static_files, path, head);
  };
  common::Result<Found> outcome = co_await spawn_blocking_on(*files->pool, std::move(job));
  // A failed job and a missing file both answer 404.
  if (!outcome || !outcome->ok) co_return http::Response::empty(404);
  Found& found = *outcome;
  if (found.fd) {
    co_return http::Response::file(200, found.type, std::move(found.fd), found.size);
  }
  http::Response res = http::Response::bytes(200, found.type, std::move(found.bytes));
  // A HEAD result never carries a descriptor and its bytes are empty, so the length is set here
  // from the stat size.
  if (head) res.with_header("content-length", std::to_string(found.size));
  co_return std::move(res);
}

}  // namespace server
