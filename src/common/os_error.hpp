#pragma once
// Operating-system error texts as the program shows them:
// "No such file or directory (os error 2)".

#include <string>

namespace common {

// The system's message for `errnum` followed by " (os error N)".
std::string os_error_text(int errnum);

// `os_error_text(errno)`, read at the call.
std::string last_os_error_text();

}  // namespace common
