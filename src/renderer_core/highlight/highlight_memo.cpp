/*
 * Memoises highlight_code results in a ring of at most 64 entries matched on text, language and
 * theme. A thread that finds no entry adds one, highlights outside the memo's lock, stores the
 * runs and wakes the entry's waiters. Other threads asking meanwhile block on that entry's
 * condition variable.
 */
#include "renderer_core/highlight/highlight_memo.hpp"

#include <functional>

namespace renderer_core {

HighlightRuns HighlightMemo::runs(SyntaxRepository& repository, const std::string& text,
                                  std::string_view language, std::string_view theme) {
  // The hash is compared first, so most mismatches skip the full text comparison.
  const std::size_t hash = std::hash<std::string_view>{}(text);
  std::shared_ptr<Entry> entry;
  bool mine = false;
  {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
      if (e->hash == hash && e->text == text && e->language == language && e->theme == theme) {
        entry = e;
        break;
      }
    }
    if (!entry) {
      entry = std::make_shared<Entry>();
      entry->hash = hash;
      entry->text = text;
      entry->language = language;
      entry->theme = theme;
      if (entries_.size() < kEntries) {
        entries_.push_back(entry);
      } else {
        // Once full, next_ cycles through the slots, so the 65th new text replaces slot 0 and the
        // 66th replaces slot 1.
        entries_[next_] = entry;  // the oldest goes (holders keep it)
        next_ = (next_ + 1) % kEntries;
      }
      mine = true;
    }
  }
  if (mine) {
    HighlightRuns runs = highlight_code(&repository, text, language, theme);
    {
      std::lock_guard lock(entry->mutex);
      entry->runs = runs;
      entry->done = true;
    }
    entry->cv.notify_all();
    return runs;
  }
  std::unique_lock lock(entry->mutex);
  // The predicate also covers a result finished before this wait began.
  entry->cv.wait(lock, [&] { return entry->done; });
  return entry->runs;
}

}  // namespace renderer_core
