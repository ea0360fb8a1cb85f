#pragma once
// Operating-system error texts as the program shows them:
// "No such file or directory (os error 2)".

#include <string>

#include "common/result.hpp"

namespace common {

// The system's message for `errnum` followed by " (os error N)".
std::string os_error_text(int errnum);

// The kind of failure `errnum` is.
ErrorKind os_error_kind(int errnum);

// An error with `os_error_text(errnum)` as its message, its kind and errno.
inline Error os_error(int errnum) {
  return Error(os_error_text(errnum), os_error_kind(errnum), errnum);
}

}  // namespace common
