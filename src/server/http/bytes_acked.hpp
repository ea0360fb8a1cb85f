#pragma once
// How much of what a TCP socket sent its peer has acknowledged: the measure
// of a slow reader's progress. It only grows, so an earlier reading is
// always below a later one once the peer has taken anything in between,
// whatever was written meanwhile (the send queue's length cannot tell the
// two apart). Apart from the transport because the kernel's `tcp_info`
// that carries it clashes with the C library's, which Asio includes.

#include <cstdint>
#include <optional>

namespace server::http {

// The bytes the peer of the TCP socket `fd` has acknowledged since the
// connection began; none when the system cannot tell.
std::optional<std::uint64_t> bytes_acked(int fd);

}  // namespace server::http
