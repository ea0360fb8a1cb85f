#include "server/project_server/open_project.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "common/log.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "platform/file_io.hpp"
#include "platform/interrupt.hpp"
#include "renderer_core/font_resources.hpp"
#include "renderer_core/render_context.hpp"
#include "server/project/config.hpp"
#include "server/project/layout.hpp"
#include "server/project_server/token.hpp"

namespace server {

boost::asio::awaitable<common::Status> open_project(std::filesystem::path directory,
                                                    std::optional<std::string> token, std::uint16_t port,
                                                    RouteTable routes) {
  // As the batch commands do: what the server's work leaves (scripts and
  // encoders with their trees, working directories, hidden files) goes with
  // it on SIGINT and SIGTERM.
  (void)platform::install_interrupt_cleanup();
  // An empty token would let every request with "token=" through.
  if (token && token->empty()) co_return common::Error("--token must not be empty");

  const std::string shown = common::utf8_lossy(directory.native());
  const std::filesystem::path config_path = directory / "quillmote.toml";
  struct stat st {};
  if (::stat(config_path.c_str(), &st) != 0) {
    co_return common::Error(shown + " does not contain quillmote.toml \xe2\x80\x94 run `quillmote init " +
                            shown + "` first");
  }

  common::Result<ProjectConfig> config = ProjectConfig::load(config_path);
  if (!config) co_return config.error().prefixed("failed to load quillmote.toml: ");

  // Before the change of directory; relative font directories were already
  // resolved against the project directory by the configuration reader.
  auto render = std::make_shared<renderer_core::RenderContext>();
  render->fonts().load_dirs(config->font_directories);
  render->fonts().apply_aliases(config->font_aliases);

  if (::chdir(directory.c_str()) != 0) {
    const int err = errno;
    co_return common::Error("could not enter directory " + shown + ": " + common::os_error_text(err));
  }

  QM_INFO("server", "serving project", common::log::debug_field("directory", shown));
  // What an earlier server killed outright left of its exports' outputs.
  (void)platform::remove_stale_replacements(std::filesystem::path(kExportsDir));

  std::string settled;
  if (token) {
    settled = std::move(*token);
  } else {
    QM_CO_TRY(settled, generate_token());
  }

  co_return co_await serve_project(std::move(directory), std::move(config).value(), std::move(render), port,
                                   std::move(settled), routes);
}

}  // namespace server
