/*
 * Chooses the web directory from QUILLMOTE_WEB_DIST or the build's default, then canonicalizes it
 * with realpath, reporting failure with the configured path and the system's reason.
 */
#include "server/project_server/web_dir.hpp"

#include <limits.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/os_error.hpp"
#include "common/utf8.hpp"

#ifndef QM_WEB_DIST_DEFAULT
#error "QM_WEB_DIST_DEFAULT must name the build's default web directory"
#endif

namespace server {

std::filesystem::path configured_web_dir() {
  const char* value = std::getenv(kWebDistVar);
  // An unset variable or one that is not valid UTF-8 falls back to the build's default.
  if (value && common::is_valid_utf8(value)) return std::filesystem::path(value);
  return std::filesystem::path(QM_WEB_DIST_DEFAULT);
}

common::Result<std::filesystem::path> resolve_web_dir(const std::filesystem::path& configured) {
  char buf[PATH_MAX];
  if (!::realpath(configured.c_str(), buf)) {
    // errno is saved first, since building the message could overwrite it.
    const int err = errno;
    return common::Error("could not resolve web/dist (" + common::utf8_lossy(configured.native()) +
                         "): " + common::os_error_text(err));
  }
  return std::filesystem::path(buf);
}

}  // namespace server
