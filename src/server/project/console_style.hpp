#pragma once
// The fixed ANSI styles of the console messages of `init` and the banner of
// `open`. They are written whatever the terminal is and whatever NO_COLOR
// says (NO_COLOR only concerns log lines).

#include <string_view>

namespace server::style {

inline constexpr std::string_view kReset = "\x1b[0m";
inline constexpr std::string_view kBold = "\x1b[1m";
inline constexpr std::string_view kGrey = "\x1b[90m";
inline constexpr std::string_view kBrightRed = "\x1b[91m";
inline constexpr std::string_view kBrightGreen = "\x1b[92m";
inline constexpr std::string_view kBrightYellow = "\x1b[93m";
inline constexpr std::string_view kBrightBlue = "\x1b[94m";
inline constexpr std::string_view kBrightMagenta = "\x1b[95m";

// The two logo lines that begin both the output of `init` and the banner
// of `open`, each with its newline.
inline constexpr std::string_view kLogoQuill = "  \x1b[1m\x1b[95mQuill\x1b[0m\n";
inline constexpr std::string_view kLogoMote = "  \x1b[1m\x1b[94m   Mote\x1b[0m\n";

}  // namespace server::style
