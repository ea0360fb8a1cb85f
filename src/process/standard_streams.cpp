#include "process/standard_streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace process {

namespace {

unsigned g_closed_at_start = 0;

}  // namespace

void open_null_on_closed_standard_streams() {
  for (int fd = 0; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    g_closed_at_start |= 1U << fd;
    // The lowest free number: this one, as every number below is taken.
    const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

unsigned standard_streams_closed_at_start() {
  return g_closed_at_start;
}

}  // namespace process
