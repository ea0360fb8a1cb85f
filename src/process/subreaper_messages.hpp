#pragma once
// What the server and the helper that holds one child's process tree
// (quillmote-subreaper, subreaper_main.cpp) tell each other: one packet per
// message on a SOCK_SEQPACKET socket pair, the helper's end on its
// descriptor 3.
//
//   helper -> server: Started (the program runs; its pidfd comes with it,
//                     SCM_RIGHTS) or Failed, then Ended once the program
//                     has ended.
//   server -> helper: End (end the program and everything below it now),
//                     Detach (nobody waits any more: end what the program
//                     left as soon as it has ended). The end of the socket
//                     without a Detach is an End: the server is gone.
//
// The helper exits once the program and everything below it have ended.

#include <cstdint>

namespace process {

enum class SubreaperMessageKind : std::uint32_t {
  Started = 1,  // value: the program's pid
  Failed = 2,   // value: the system's error number
  Ended = 3,    // value: the program's wait status
  End = 4,
  Detach = 5,
};

struct SubreaperMessage {
  SubreaperMessageKind kind;
  std::int32_t value = 0;
};

// The helper's end of the socket.
inline constexpr int kSubreaperControlFd = 3;

// The file name of the helper program.
inline constexpr const char* kSubreaperProgram = "quillmote-subreaper";

}  // namespace process
