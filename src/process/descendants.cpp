#include "process/descendants.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pidfd.hpp"

namespace process {

namespace {

struct Entry {
  pid_t pid;
  pid_t parent;
  pid_t group;
  bool ended;
};

// A growing array of entries (the C library's allocator: this file links
// into the helper, which uses nothing else).
struct Entries {
  Entry* items = nullptr;
  std::size_t size = 0;
  std::size_t room = 0;

  Entries() = default;
  Entries(const Entries&) = delete;
  Entries& operator=(const Entries&) = delete;
  ~Entries() { std::free(items); }

  bool push(Entry e) {
    if (size == room) {
      const std::size_t more = room == 0 ? 256 : room * 2;
      void* grown = std::realloc(items, more * sizeof(Entry));
      if (grown == nullptr) return false;
      items = static_cast<Entry*>(grown);
      room = more;
    }
    items[size++] = e;
    return true;
  }
};

// The parent of `pid`, or -1 once it is gone.
pid_t parent_of(pid_t pid) {
  ProcessState st;
  return process_state(pid, st) ? st.parent : -1;
}

// Every process /proc lists, with its parent.
bool list_processes(Entries& out) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  while (const dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid <= 0) continue;
    ProcessState st;
    if (!process_state(static_cast<pid_t>(pid), st)) continue;  // gone meanwhile
    if (!out.push({static_cast<pid_t>(pid), st.parent, st.group, st.state == 'Z' || st.state == 'X'})) break;
  }
  ::closedir(proc);
  return true;
}

bool contains(const Entries& set, pid_t pid) {
  for (std::size_t i = 0; i < set.size; ++i)
    if (set.items[i].pid == pid) return true;
  return false;
}

// Whether `pid` is `root` or one of the processes `below` it.
bool in_tree(const Entries& below, pid_t root, pid_t pid) {
  return pid == root || contains(below, pid);
}

// The processes below `root` in `all`, a pass per level of the tree.
bool find_below(const Entries& all, pid_t root, Entries& below) {
  for (bool more = true; more;) {
    more = false;
    for (std::size_t i = 0; i < all.size; ++i) {
      const Entry& e = all.items[i];
      if (e.pid == root || contains(below, e.pid) || !in_tree(below, root, e.parent)) continue;
      if (!below.push(e)) return false;
      more = true;
    }
  }
  return true;
}

}  // namespace

bool process_state(pid_t pid, ProcessState& out) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  // The name in parentheses may hold anything, parentheses and blanks too:
  // the fields after it start after its last ")": ") S 1234 ...".
  const char* close_paren = std::strrchr(buf, ')');
  if (close_paren == nullptr || close_paren[1] != ' ' || close_paren[2] == '\0' || close_paren[3] != ' ')
    return false;
  char* end = nullptr;
  const long parent = std::strtol(close_paren + 4, &end, 10);
  if (end == close_paren + 4) return false;
  const char* group_at = end;
  const long group = std::strtol(group_at, &end, 10);
  if (end == group_at) return false;
  out.state = close_paren[2];
  out.parent = static_cast<pid_t>(parent);
  out.group = static_cast<pid_t>(group);
  return true;
}

int kill_descendants(pid_t root) {
  Entries all;
  if (!list_processes(all)) return 0;
  Entries below;
  (void)find_below(all, root, below);  // short of memory: what was found goes now, the rest later
  int signalled = 0;
  for (std::size_t i = 0; i < below.size; ++i) {
    const Entry& e = below.items[i];
    if (e.ended) continue;  // nothing to end; its parent reaps it
    const int pidfd = platform::pidfd_open(e.pid);
    if (pidfd < 0) continue;  // gone
    // The number is pinned now: if it still names a process whose parent
    // is in the tree (or the subreaper, for an orphan that came back),
    // that process is ours, whether or not it is the one first seen.
    if (in_tree(below, root, parent_of(e.pid)) && platform::pidfd_signal(pidfd, SIGKILL) == 0) ++signalled;
    ::close(pidfd);
  }
  return signalled;
}

bool group_within_tree(pid_t root, pid_t group) {
  Entries all;
  if (!list_processes(all)) return false;
  Entries below;
  if (!find_below(all, root, below)) return false;
  for (std::size_t i = 0; i < all.size; ++i) {
    const Entry& e = all.items[i];
    if (e.group == group && !e.ended && !in_tree(below, root, e.pid)) return false;
  }
  return true;
}

}  // namespace process
