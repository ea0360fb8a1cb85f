#pragma once
// The quoted diagnostic form of a text: between double quotes, with \" \\ \t
// \r \n \0 escapes, and \u{hex} for control characters, characters that are
// not printable and combining characters that extend the one before them.
// Other characters beyond ASCII stay as they are; a single quote is not
// escaped.

#include <string>
#include <string_view>

namespace common {

void append_debug_str(std::string& out, std::string_view utf8);
std::string debug_str(std::string_view utf8);

}  // namespace common
