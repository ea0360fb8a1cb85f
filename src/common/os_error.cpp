#include "common/os_error.hpp"

#include <cerrno>
#include <system_error>

namespace common {

std::string os_error_text(int errnum) {
  return std::system_category().message(errnum) + " (os error " + std::to_string(errnum) + ")";
}

std::string last_os_error_text() {
  return os_error_text(errno);
}

}  // namespace common
