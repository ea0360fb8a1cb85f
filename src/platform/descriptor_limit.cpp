#include "platform/descriptor_limit.hpp"

#include <dirent.h>
#include <sys/resource.h>

#include <cstring>

namespace platform {

std::uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // The hard limit may be unlimited, which the kernel refuses as a soft
    // limit: the soft limit then stays as it was.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

DescriptorRoom descriptor_room() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return {UINT64_MAX, UINT64_MAX};
  const auto soft = static_cast<std::uint64_t>(limit.rlim_cur);
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return {soft, soft};
  // The listing's own descriptor is one of them, and goes with it.
  std::uint64_t open = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++open;
  }
  ::closedir(dir);
  open = open > 0 ? open - 1 : 0;
  return {soft, open < soft ? soft - open : 0};
}

}  // namespace platform
