#include "server/project_server/allocator.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "renderer_core/render_context.hpp"

namespace server {

namespace {

// Lines of /proc/self/smaps read at most: a process of ours maps a few
// hundred regions, of some 25 lines each.
constexpr int kMaxSmapsLines = 1 << 20;

class IdleTrimmer {
 public:
  using Clock = std::chrono::steady_clock;

  // Never destroyed: jobs on other threads may still end while the process
  // exits, and the thread waits out the exit blocked on the condition.
  static IdleTrimmer& instance() {
    static IdleTrimmer* trimmer = new IdleTrimmer;
    return *trimmer;
  }

  void begin() {
    std::lock_guard lock(mutex_);
    ++active_;
    advised_ = true;
  }

  void end() {
    {
      std::lock_guard lock(mutex_);
      if (--active_ != 0) return;
      stage_ = 0;
      last_end_ = Clock::now();
    }
    wake_.notify_one();
  }

  std::uint64_t trims() {
    std::lock_guard lock(mutex_);
    return trims_;
  }

  std::uint64_t relaxes() {
    std::lock_guard lock(mutex_);
    return relaxes_;
  }

 private:
  IdleTrimmer() {
    std::thread([this] { run(); }).detach();
  }

  static Clock::duration delay(int stage) {
    return stage == 0 ? Clock::duration(kIdleTrimDelay) : kSettledTrimDelay;
  }

  // When the next trim or relaxing of the advice is due; none while a job
  // runs or when nothing is due.
  [[nodiscard]] std::optional<Clock::time_point> due() const {
    if (active_ != 0) return std::nullopt;
    std::optional<Clock::time_point> at;
    if (stage_ < kStages) at = last_end_ + delay(stage_);
    if (advised_) {
      const Clock::time_point relax = std::max(last_relax_ + kRelaxPeriod, last_end_);
      if (!at || relax < *at) at = relax;
    }
    return at;
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // A job that starts meanwhile puts what is due off until after it
      // ends; one that ends meanwhile starts the count again.
      const std::optional<Clock::time_point> at = due();
      if (!at) {
        wake_.wait(lock);
        continue;
      }
      const Clock::time_point now = Clock::now();
      if (now < *at) {
        wake_.wait_until(lock, *at);
        continue;
      }
      const bool trim = stage_ < kStages && now >= last_end_ + delay(stage_);
      if (trim) ++stage_;
      // A trim drops the advice too, so that what it gives back stays given.
      advised_ = false;
      last_relax_ = now;
      lock.unlock();
      // The frame buffers kept for the next frame first: they are mapped
      // on their own, and no heap trim reaches them.
      if (trim) renderer_core::RenderContext::idle();
      relax_huge_page_advice();
      if (trim) ::malloc_trim(0);
      lock.lock();
      ++relaxes_;
      if (trim) ++trims_;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t active_ = 0;
  static constexpr int kStages = 2;
  int stage_ = kStages;  // the next trim due; kStages: none
  Clock::time_point last_end_;
  // Frame work has run since the advice was last dropped: threads that
  // draw frames may have advised their heaps.
  bool advised_ = false;
  Clock::time_point last_relax_;
  std::uint64_t trims_ = 0;
  std::uint64_t relaxes_ = 0;
};

// One mapping as its header line in /proc/self/smaps gives it: its range
// and whether it maps no file.
struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  bool anonymous = false;
};

// The mapping that `line` begins ("start-end perms offset dev inode
// [path]"), if it is such a header.
std::optional<Mapping> mapping_header(const std::string& line) {
  std::istringstream fields(line);
  std::string range, perms, offset, dev, inode, path;
  fields >> range >> perms >> offset >> dev >> inode >> path;
  const std::size_t dash = range.find('-');
  if (dash == std::string::npos || dev.find(':') == std::string::npos) return std::nullopt;
  Mapping m;
  try {
    m.start = std::stoull(range.substr(0, dash), nullptr, 16);
    m.end = std::stoull(range.substr(dash + 1), nullptr, 16);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  m.anonymous = inode == "0" && (path.empty() || path.rfind("[anon", 0) == 0);
  return m;
}

}  // namespace

FrameMemoryUse::FrameMemoryUse() {
  IdleTrimmer::instance().begin();
}

FrameMemoryUse::~FrameMemoryUse() {
  IdleTrimmer::instance().end();
}

std::uint64_t idle_trim_count() {
  return IdleTrimmer::instance().trims();
}

std::uint64_t huge_page_relax_count() {
  return IdleTrimmer::instance().relaxes();
}

std::size_t relax_huge_page_advice() {
#ifdef MADV_NOHUGEPAGE
  // The mappings first, then the advice: a change while the file is read
  // would change what it says.
  std::vector<Mapping> advised;
  {
    std::ifstream smaps("/proc/self/smaps");
    std::optional<Mapping> current;
    std::string line;
    for (int n = 0; n < kMaxSmapsLines && std::getline(smaps, line); ++n) {
      if (line.rfind("VmFlags:", 0) == 0) {
        // Two letters a flag, "hg" for the advice.
        if (current && current->anonymous && (line + " ").find(" hg ") != std::string::npos)
          advised.push_back(*current);
        current.reset();
      } else if (!line.empty() && line.find(':') > line.find(' ')) {
        current = mapping_header(line);
      }
    }
  }
  for (const Mapping& m : advised)
    ::madvise(reinterpret_cast<void*>(m.start), m.end - m.start, MADV_NOHUGEPAGE);
  return advised.size();
#else
  return 0;
#endif
}

}  // namespace server
