#pragma once
// Highlighting a block of code costs more than drawing it, and a text node
// shows the same code frame after frame, so a render context keeps the runs
// of the last texts highlighted, shared by every thread (highlight_code is a
// pure function of its arguments). One thread highlights a text; others
// that want it meanwhile wait for that result instead of repeating it.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "renderer_core/highlight/highlight.hpp"

namespace renderer_core {

class HighlightMemo {
 public:
  // The runs of `text` as highlight_code gives them with `repository`, made
  // here unless the memo has them (or another thread is making them).
  HighlightRuns runs(SyntaxRepository& repository, const std::string& text, std::string_view language,
                     std::string_view theme);

 private:
  static constexpr std::size_t kEntries = 64;
  struct Entry {
    std::size_t hash = 0;
    std::string text, language, theme;
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    HighlightRuns runs;
  };
  std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
  std::size_t next_ = 0;
};

}  // namespace renderer_core
