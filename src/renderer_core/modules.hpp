#pragma once
// The modules of our own that renderer_core opens when a run first needs
// them (the syntax highlighter, the SVG renderer): each lives beside the
// executable, where the build puts it, or else where this build made it
// (for the test and benchmark programs, which live elsewhere).

#include <string_view>

namespace renderer_core {

// The entry point `symbol` of the module `file`, opened and kept open for
// the rest of the process (callers ask once). `built_at` is where this build
// made it;
// `what` names it in the message with which the process ends (status 127,
// as a missing shared library ends a start) when the module cannot be
// opened or lacks the entry point.
void* module_entry(std::string_view file, const char* built_at, const char* symbol, std::string_view what);

// Ends the process like module_entry, for a module that does not answer as
// this build's would ("error: cannot load the <what> module: <why>").
[[noreturn]] void module_failed(std::string_view what, std::string_view why);

}  // namespace renderer_core
