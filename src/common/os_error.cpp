#include "common/os_error.hpp"

#include <cerrno>
#include <system_error>

namespace common {

std::string os_error_text(int errnum) {
  return std::system_category().message(errnum) + " (os error " + std::to_string(errnum) + ")";
}

// Only EACCES is `access_denied`: EPERM ("Operation not permitted") is no
// refusal that a fallback could get round.
ErrorKind os_error_kind(int errnum) {
  switch (errnum) {
    case ENOENT:
      return ErrorKind::not_found;
    case EEXIST:
      return ErrorKind::exists;
    case EACCES:
      return ErrorKind::access_denied;
    default:
      return ErrorKind::io;
  }
}

}  // namespace common
