#pragma once
// This process's mappings as /proc/self/maps and /proc/self/smaps give them,
// for tests of how memory is mapped and advised.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace qm_test {

struct Mapping {
  std::uintptr_t start = 0, end = 0;
  std::string perms;  // "rw-p" and the like; empty when there is no mapping
  std::string name;   // "[heap]", a file's path, or empty
};

// The mapping that holds `address`.
inline Mapping mapping_of(std::uintptr_t address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream in(line);
    Mapping m;
    char dash = 0;
    std::string offset, device, inode;
    in >> std::hex >> m.start >> dash >> m.end >> m.perms >> offset >> device >> inode >> m.name;
    if (dash == '-' && m.start <= address && address < m.end) return m;
  }
  return {};
}

// The VmFlags line of the mapping that holds `address` in /proc/self/smaps.
inline std::string vm_flags(std::uintptr_t address) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= address && address < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return {};
}

}  // namespace qm_test
