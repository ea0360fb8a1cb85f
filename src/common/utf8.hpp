#pragma once
// UTF-8 checks for text that comes from outside (command line, environment,
// configuration files).

#include <string>
#include <string_view>

namespace common {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes) noexcept;

// `bytes` with every ill-formed sequence replaced by U+FFFD, for showing
// text of unknown encoding in a message.
std::string utf8_lossy(std::string_view bytes);

}  // namespace common
