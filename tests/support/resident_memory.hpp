#pragma once
// Resident memory of this process or another, for tests that bound what a
// flood of input costs.

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace qm_test {

// Under AddressSanitizer freed memory stays resident in its quarantine, so
// resident memory says nothing about use there.
#if defined(__SANITIZE_ADDRESS__) || defined(QM_SANITIZE)
inline constexpr bool kResidentMemoryMeansUse = false;
#else
inline constexpr bool kResidentMemoryMeansUse = true;
#endif

// Resident memory of this process, in bytes.
inline std::size_t resident_bytes() {
  std::ifstream in("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The peak resident memory of process `pid`, in kB; -1 when it cannot be read.
inline long peak_resident_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace qm_test
