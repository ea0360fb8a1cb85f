#pragma once
// The access token of `open`: when none is given, 32 characters drawn
// uniformly and independently from A-Z, a-z and 0-9 with the kernel's
// random generator (getrandom), by rejection sampling: a byte of 248 or more
// is drawn again, so each of the 62 characters keeps the same chance.

#include <cstddef>
#include <string>

#include "common/result.hpp"

namespace server {

inline constexpr std::size_t kTokenLength = 32;

common::Result<std::string> generate_token();

}  // namespace server
