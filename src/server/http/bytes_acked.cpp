#include "server/http/bytes_acked.hpp"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace server::http {

std::optional<std::uint64_t> bytes_acked(int fd) {
  tcp_info info{};
  // Only as far as the field: the system fills what it is asked for.
  socklen_t size = offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked;
  const socklen_t wanted = size;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || size < wanted) return std::nullopt;
  return info.tcpi_bytes_acked;
}

}  // namespace server::http
