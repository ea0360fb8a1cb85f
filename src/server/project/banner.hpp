#pragma once
// The start-up banner of `open`: the editor's address with the access token,
// printed once the server's port is bound. Always styled (NO_COLOR concerns
// only log lines).

#include <cstdint>
#include <string>
#include <string_view>

namespace server {

// The six lines, each ending in a newline.
std::string banner_text(std::uint16_t port, std::string_view token);

// Writes the six lines to standard output, one write per line.
void print_banner(std::uint16_t port, std::string_view token);

}  // namespace server
