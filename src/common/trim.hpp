#pragma once
// The one trim of optional whitespace, HTTP's OWS (spaces and horizontal
// tabs), which the items of header lists and of QUILLMOTE_LOG's directive
// list may carry around them.

#include <string_view>

namespace common {

// `s` without the spaces and tabs at either end; other whitespace stays.
std::string_view trim_ows(std::string_view s);

}  // namespace common
