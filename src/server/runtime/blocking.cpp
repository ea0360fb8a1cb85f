/*
 * Turns an exception that ended a blocking job into the message carried by its `ended_abnormally`
 * error.
 */
#include "server/runtime/blocking.hpp"

#include <string>

namespace server::detail {

std::string describe_failure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace server::detail
