#pragma once
// Structured logging: events with a level, a target (the module path, e.g.
// "engine::eval"), a message and named fields, inside a per-thread stack of
// spans. One text line per event on standard output:
//
//   2025-01-31T12:00:00.123456Z DEBUG frame{frame=3}: engine::eval: message a=1 path="x"
//
// A disabled event or span costs one relaxed atomic load: use the macros,
// whose arguments are evaluated only when the event is enabled.
//
//   QM_DEBUG("renderer_core::glyph_cache", "glyph cache pruned",
//            common::log::field("removed", n), common::log::field("remaining", m));
//   QM_SPAN(span, common::log::Level::Trace, "engine::eval", "node.eval",
//           common::log::field("id", id));
//
// Spans live on the calling thread's stack of spans: never keep one alive
// across a `co_await`, the coroutine may resume on another thread.

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace common::log {

// Lower is more verbose; Off disables everything.
enum class Level : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

// The most verbose level that any filter directive lets through. Off until
// logging is installed, so library code used before (or without) `install`
// stays silent.
extern std::atomic<std::uint8_t> g_max_level;

inline bool may_log(Level level) noexcept {
  return static_cast<std::uint8_t>(level) >= g_max_level.load(std::memory_order_relaxed);
}

// Full filter check, after `may_log` passed.
bool enabled(Level level, std::string_view target) noexcept;

struct Field {
  std::string_view name;
  std::string value;  // already formatted
};

// A field written as name=value, the value in its display form: a number
// in decimal, a bool as true or false, text as it is. Evaluated values are
// given in their debug form (common::f64_debug) instead.
template <class T>
Field field(std::string_view name, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return Field{name, value ? "true" : "false"};
  } else if constexpr (std::is_same_v<T, char>) {
    return Field{name, std::string(1, value)};
  } else if constexpr (std::is_integral_v<T> || std::is_floating_point_v<T>) {
    // Floating point in the shortest form that reads back the same.
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, +value).ptr;
    return Field{name, std::string(digits, end)};
  } else {
    static_assert(std::is_convertible_v<const T&, std::string_view>,
                  "a log field is a number, a bool or text");
    return Field{name, std::string(std::string_view(value))};
  }
}
// A string field in debug form: quoted, with '"' and '\' escaped (backslashes
// doubled); control characters and bytes that are not UTF-8 are escaped too,
// so a field can never break the line or reach the terminal raw.
Field debug_field(std::string_view name, std::string_view value);

// Writes one event line (the caller already checked `enabled`).
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

// A span on the calling thread's span stack while the object lives. A
// default-constructed span is disabled and costs nothing.
class Span {
 public:
  Span() noexcept = default;
  Span(std::string_view name, std::initializer_list<Field> fields);
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
  ~Span() {
    if (active_) leave();
  }

  [[nodiscard]] bool active() const noexcept { return active_; }

 private:
  friend struct SpanAccess;
  void leave() noexcept;
  bool active_ = false;
  std::string_view name_;
  std::string fields_;  // "a=1 b=2", formatted when the span was entered
  Span* parent_ = nullptr;
};

struct Options {
  // Directives joined by commas: "LEVEL" (every target), "target=LEVEL" or a
  // bare "target" (every level of it). A target covers itself and the
  // modules below it ("engine" covers "engine::eval"); the longest matching
  // target decides.
  std::string filter = "debug";
  bool color = true;
  std::FILE* output = stdout;  // every line is written and flushed whole
};

// Parses a filter text and makes it the current filter. Returns false (and
// leaves the filter unchanged) when it does not parse; an empty text is a
// filter without directives, which lets nothing through.
bool set_filter(std::string_view directives);
// Installs the filter and output layout for the whole process; a filter
// that does not parse is replaced by "debug".
void install(const Options& options);
// Options from the environment: QUILLMOTE_LOG (default "debug" when unset or
// not valid UTF-8; a malformed filter falls back to "debug" in `install`)
// and NO_COLOR (set to non-empty UTF-8 text: no colour).
Options options_from_env();

}  // namespace common::log

#define QM_LOG(level, target, message, ...)                                      \
  do {                                                                           \
    if (::common::log::may_log(level)) [[unlikely]] {                            \
      if (::common::log::enabled(level, target))                                 \
        ::common::log::emit(level, target, message __VA_OPT__(, {__VA_ARGS__})); \
    }                                                                            \
  } while (0)

#define QM_TRACE(target, message, ...) QM_LOG(::common::log::Level::Trace, target, message, __VA_ARGS__)
#define QM_DEBUG(target, message, ...) QM_LOG(::common::log::Level::Debug, target, message, __VA_ARGS__)
#define QM_INFO(target, message, ...) QM_LOG(::common::log::Level::Info, target, message, __VA_ARGS__)
#define QM_WARN(target, message, ...) QM_LOG(::common::log::Level::Warn, target, message, __VA_ARGS__)

// Declares a span variable `var` that is entered for the rest of the scope.
#define QM_SPAN(var, level, target, name, ...)                                                       \
  ::common::log::Span var = (::common::log::may_log(level) && ::common::log::enabled(level, target)) \
                                ? ::common::log::Span(name, {__VA_ARGS__})                           \
                                : ::common::log::Span()
