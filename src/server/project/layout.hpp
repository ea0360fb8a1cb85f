#pragma once
// Where the server keeps what it makes inside a project directory.

#include <string_view>

namespace server {

// The exports' outputs (relative to the project directory, the server's
// working directory); made on first use, and may be a link.
inline constexpr std::string_view kExportsDir = "exports";

}  // namespace server
