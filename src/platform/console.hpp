#pragma once
// A command's own lines on the standard streams, written and flushed at once,
// so that standard output and standard error keep their order when both go
// to one place.

#include <string_view>

namespace platform {

void print_out(std::string_view text);
void print_err(std::string_view text);

}  // namespace platform
