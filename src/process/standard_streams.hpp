#pragma once
// Standard streams a process of ours was started without (a parent that
// closed them: `cmd <&- >&-`, a daemon's start). Descriptors are handed out
// lowest first, so the first pipe, socket or file the process opened would
// become standard input or output, and what it writes as output (a log
// line, the banner) would go into that pipe, socket or file. Each closed one
// gets /dev/null instead, before anything else is opened: both executables
// (quillmote and quillmote-subreaper) do it as the very first thing they
// run, ahead of every initialiser of their libraries.
//
//   QM_STANDARD_STREAMS_FIRST  // once, at namespace scope in the executable's main file

namespace process {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (0 for
// reading, 1 and 2 for writing; not close-on-exec, as standard streams are
// inherited). A process where /dev/null cannot be opened keeps them closed.
void open_null_on_closed_standard_streams();

// Which of 0, 1 and 2 were closed when the process started (bit k for
// descriptor k), as found by the call above.
unsigned standard_streams_closed_at_start();

// Runs open_null_on_closed_standard_streams from the executable's
// .preinit_array, which the loader runs before the initialisers of every
// shared library and of the executable itself.
#define QM_STANDARD_STREAMS_FIRST                                                               \
  [[gnu::used, gnu::section(".preinit_array")]] static void (*const qm_standard_streams_first)( \
      int, char**, char**) = [](int, char**, char**) { ::process::open_null_on_closed_standard_streams(); };

}  // namespace process
