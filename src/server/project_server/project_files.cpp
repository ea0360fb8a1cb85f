#include "server/project_server/project_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "common/json_errors.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "platform/file_io.hpp"
#include "server/project_server/config_reload.hpp"
#include "server/project_server/project_path.hpp"
#include "server/project_server/route_failure.hpp"
#include "server/runtime/blocking.hpp"

namespace server {

namespace {

constexpr std::string_view kInvalidPath = "invalid path";

http::Response invalid_path() {
  return http::Response::text(400, std::string(kInvalidPath));
}

// The whole text of a regular file (anything else, a FIFO that would block
// the reader among them, is refused before it is read), checked to be UTF-8.
common::Result<std::string> read_text_file(const std::string& path) {
  QM_TRY(std::string text, platform::read_regular_file(path, std::numeric_limits<std::uint64_t>::max()));
  if (!common::is_valid_utf8(text)) return common::not_utf8_error();
  return text;
}

// True when the last component of the (rule-abiding) path is the
// configuration's name, byte for byte.
bool names_project_config(const std::string& path) {
  std::optional<PathSplit> split = split_last_component(path);
  return split && split->name == "quillmote.toml";
}

enum class Created { Done, AlreadyExists };

// Something is already there when its metadata can be read through links;
// a dangling link is not seen here, and the exclusive creation refuses it.
bool exists_following_links(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

common::Result<Created> create_empty_file(const std::string& path) {
  if (exists_following_links(path)) return Created::AlreadyExists;
  QM_TRY(platform::NewFile made, platform::create_new_file(path, {}));
  return made == platform::NewFile::Created ? Created::Done : Created::AlreadyExists;
}

common::Result<Created> create_one_dir(const std::string& path) {
  if (exists_following_links(path)) return Created::AlreadyExists;
  if (::mkdir(path.c_str(), 0777) == 0) return Created::Done;
  const int err = errno;
  if (err == EEXIST) return Created::AlreadyExists;  // a dangling link, or a race
  return common::os_error(err);
}

// A save replaces the file as a whole: the text goes to a hidden file beside
// it that is renamed over it, so a save cut short (a full disk, a quota)
// leaves the previous text in place instead of a truncated file. Both names
// are recorded first, so that the watcher's events for them are not echoed
// to editors. A directory the server may not create files in, though the
// file itself is writable, still gets the in-place write.
common::Status save_file(const std::string& path, std::string_view text, const AppState& state) {
  state.record_save(path);
  // The hidden file's name goes in before the file exists: its creation is
  // the first event the watcher sees.
  common::Result<platform::FileReplacement> out = platform::FileReplacement::begin(
      path, {}, [&state](const std::filesystem::path& hidden) { state.record_save(hidden.native()); });
  if (!out) {
    if (out.error().kind == common::ErrorKind::access_denied) return platform::write_file(path, text);
    return std::move(out).error();
  }
  QM_TRY_VOID(out->write(text));
  return out->commit();
}

// POST /new-file and POST /new-dir: the body, the path it names, `create` on
// a blocking thread, the answer.
boost::asio::awaitable<http::Response> create_new_item(
    http::Request& req, common::Result<Created> (*create)(const std::string&)) {
  QM_CO_TRY(std::string json, co_await http::json_body_text(req));
  QM_CO_TRY(NewItemBody body, http::json_shape<NewItemBody>(json, read_new_item_body));
  std::optional<std::string> path = safe_join(body.dir, body.name);
  if (!path) co_return invalid_path();

  auto job = [create, path = std::move(*path)] { return create(path); };
  common::Result<Created> created = co_await spawn_blocking(std::move(job));
  if (!created) co_return failure_response(FailingRoute::file_job, created.error());
  if (*created == Created::AlreadyExists) co_return http::Response::text(409, "already exists");
  co_return http::Response::empty(204);
}

}  // namespace

common::Result<NewItemBody> read_new_item_body(common::json::Reader& reader) {
  NewItemBody out;
  bool has_dir = false;
  bool has_name = false;
  common::Status read =
      reader.read_map("struct NewItemBody", [&](common::json::Reader::MapAccess& m) -> common::Status {
        for (;;) {
          QM_TRY(std::optional<std::string_view> key, m.next_key());
          if (!key) break;
          if (*key != "dir" && *key != "name") {
            QM_TRY_VOID(m.skip());
            continue;
          }
          const bool is_dir = *key == "dir";
          bool& seen = is_dir ? has_dir : has_name;
          if (seen) return common::json::duplicate_field(is_dir ? "dir" : "name");
          seen = true;
          QM_TRY_VOID(m.value());
          QM_TRY(std::string_view text, reader.read_str());
          (is_dir ? out.dir : out.name) = std::string(text);
        }
        if (!has_dir) return common::json::missing_field("dir");
        if (!has_name) return common::json::missing_field("name");
        return {};
      });
  if (!read) return std::move(read).error();
  return out;
}

boost::asio::awaitable<http::Response> read_file_handler(AppState, http::Request& req) {
  QM_CO_TRY(FileQuery query, http::query<FileQuery>(req));
  std::optional<std::string> path = project_path(query.path);
  if (!path) co_return invalid_path();

  auto job = [path = std::move(*path)] { return read_text_file(path); };
  common::Result<std::string> read = co_await spawn_blocking(std::move(job));
  if (!read) co_return failure_response(FailingRoute::read_file, read.error());
  co_return http::Response::text(200, std::move(read).value());
}

boost::asio::awaitable<http::Response> write_file_handler(AppState state, http::Request& req) {
  QM_CO_TRY(FileQuery query, http::query<FileQuery>(req));
  QM_CO_TRY(std::string text, co_await http::utf8_body(req));
  std::optional<std::string> path = project_path(query.path);
  if (!path) co_return invalid_path();
  const bool reload = names_project_config(*path);

  // The record comes before the write, so that the watcher's event for the
  // write finds it.
  auto job = [state, path = std::move(*path), text = std::move(text)] {
    return save_file(path, text, state);
  };
  common::Status written = co_await spawn_blocking(std::move(job));
  if (!written) co_return failure_response(FailingRoute::file_job, written.error());

  if (reload) {
    auto load = [render = state.render()] { return load_project_config_with_fonts(*render); };
    common::Result<ProjectConfig> config = co_await spawn_blocking(std::move(load));
    if (!config) co_return failure_response(FailingRoute::config_reload, config.error());
    state.install_config(std::move(config).value());
  }
  co_return http::Response::empty(204);
}

boost::asio::awaitable<http::Response> new_file_handler(AppState, http::Request& req) {
  co_return co_await create_new_item(req, create_empty_file);
}

boost::asio::awaitable<http::Response> new_dir_handler(AppState, http::Request& req) {
  co_return co_await create_new_item(req, create_one_dir);
}

}  // namespace server
