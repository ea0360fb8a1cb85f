/*
 * Builds and writes one text line per log event, and holds the process-wide filter and the
 * per-thread span chain that log.hpp's macros consult. set_filter parses directive text into a
 * Filter ordered longest target first, publishes it through g_filter and sets g_max_level to the
 * most verbose level any directive allows; enabled then takes the first directive covering the
 * target. emit assembles the timestamp, level, spans from outermost inward, target, message and
 * fields in a local string before a single locked write.
 */
#include "common/log.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/trim.hpp"
#include "common/utf8.hpp"

namespace common::log {

std::atomic<std::uint8_t> g_max_level{static_cast<std::uint8_t>(Level::Off)};

namespace {

struct Directive {
  std::string target;  // empty: every target
  Level level;
};

// An installed filter never changes and is never freed, so `enabled` reads
// it without a lock while another thread installs a new one.
struct Filter {
  std::vector<Directive> directives;  // longest target first
};

std::atomic<const Filter*> g_filter{nullptr};
std::atomic<bool> g_color{true};
std::atomic<std::FILE*> g_output{nullptr};

std::mutex g_filters_mutex;
// Owns every filter ever installed, so a pointer that enabled loaded from g_filter stays valid
// after a newer filter replaces it; appended to only under g_filters_mutex.
std::vector<std::unique_ptr<const Filter>>& all_filters() {
  static std::vector<std::unique_ptr<const Filter>> filters;
  return filters;
}

thread_local Span* t_current = nullptr;

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

bool parse_level(std::string_view text, Level& out) {
  std::string lower;
  // ASCII-only lowercasing, so "WARN" and "Warn" both parse as Warn.
  for (char c : text) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  if (lower == "trace")
    out = Level::Trace;
  else if (lower == "debug")
    out = Level::Debug;
  else if (lower == "info")
    out = Level::Info;
  else if (lower == "warn")
    out = Level::Warn;
  else if (lower == "error")
    out = Level::Error;
  else if (lower == "off")
    out = Level::Off;
  else
    return false;
  return true;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == ':' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// "engine" covers "engine" and "engine::eval", not "engines".
bool covers(std::string_view directive, std::string_view target) {
  if (!target.starts_with(directive)) return false;
  // A directive ending in "::" matches any target with that prefix. For "engine" against "engines"
  // the prefix matches, the sizes differ and the remainder "s" does not start with "::", so it is
  // not covered.
  if (target.size() == directive.size() || directive.ends_with("::")) return true;
  return target.substr(directive.size()).starts_with("::");
}

// Each name is five characters wide, padded with leading spaces, so the columns after it line up.
std::string_view level_name(Level l) {
  switch (l) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return " INFO";
    case Level::Warn:
      return " WARN";
    case Level::Error:
      return "ERROR";
    default:
      return "  OFF";
  }
}

std::string_view level_color(Level l) {
  switch (l) {
    case Level::Trace:
      return "\x1b[35m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Warn:
      return "\x1b[33m";
    default:
      return "\x1b[31m";
  }
}

void append_styled(std::string& out, std::string_view style, std::string_view text, bool color) {
  if (color)
    out.append(style).append(text).append(kReset);
  else
    out.append(text);
}

void append_fields(std::string& out, std::initializer_list<Field> fields, bool color) {
  bool first = true;
  for (const Field& f : fields) {
    if (!first) out.push_back(' ');
    first = false;
    append_styled(out, kItalic, f.name, color);
    append_styled(out, kDim, "=", color);
    out.append(f.value);
  }
}

void append_timestamp(std::string& out) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  // For 12:00:00.123456 the whole seconds print through gmtime_r in UTC and the rest, 123456,
  // fills the six-digit fraction.
  const auto secs = time_point_cast<seconds>(now);
  const auto micros = duration_cast<microseconds>(now - secs).count();
  const std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  const int n =
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                    tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(micros));
  out.append(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

void append_hex_escape(std::string& out, const char* prefix, unsigned value, const char* suffix) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%x%s", prefix, value, suffix);
  out.append(buf);
}

}  // namespace

struct SpanAccess {
  static void append_stack(std::string& out, bool color) {
    std::vector<const Span*> chain;
    // Collects the chain innermost first, then prints it reversed: without colour, an outer span
    // "frame" with fields "frame=3" and an inner span "node" give "frame{frame=3}:node: ".
    for (const Span* s = t_current; s; s = s->parent_) chain.push_back(s);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const Span* s = *it;
      append_styled(out, kBold, s->name_, color);
      if (!s->fields_.empty()) {
        append_styled(out, kBold, "{", color);
        out.append(s->fields_);
        append_styled(out, kBold, "}", color);
      }
      append_styled(out, kDim, ":", color);
    }
    if (!chain.empty()) out.push_back(' ');
  }
};

bool set_filter(std::string_view text) {
  std::vector<Directive> parsed;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view item = common::trim_ows(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (item.empty()) continue;
    Directive d{std::string(), Level::Trace};
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      Level l;
      // A level name is tried first, so the item "debug" is always a level for every target, never
      // a target named debug.
      if (parse_level(item, l)) {
        d.level = l;
      } else if (valid_target(item)) {
        d.target = std::string(item);  // a bare target enables every level of it
      } else {
        return false;
      }
    } else {
      const std::string_view target = common::trim_ows(item.substr(0, eq));
      const std::string_view level = common::trim_ows(item.substr(eq + 1));
      if (!valid_target(target) || !parse_level(level, d.level)) return false;
      d.target = std::string(target);
    }
    parsed.push_back(std::move(d));
  }
  // Among directives for the same target the later one wins.
  auto filter = std::make_unique<Filter>();
  // Walking backwards keeps only the last directive per target: "engine=warn,engine=trace" keeps
  // engine=trace, and of two bare levels the later one wins.
  for (auto it = parsed.rbegin(); it != parsed.rend(); ++it) {
    const bool dup = std::any_of(filter->directives.begin(), filter->directives.end(),
                                 [&](const Directive& o) { return o.target == it->target; });
    if (!dup) filter->directives.push_back(*it);
  }
  // Longest target first, so enabled's first match is the most specific one and the empty target
  // is the fallback: "debug,engine=trace" orders engine=trace before debug.
  std::stable_sort(filter->directives.begin(), filter->directives.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  // For that example max becomes Trace; with no directives it stays Off, so may_log rejects
  // everything.
  std::uint8_t max = static_cast<std::uint8_t>(Level::Off);
  for (const auto& d : filter->directives)
    max = std::min<std::uint8_t>(max, static_cast<std::uint8_t>(d.level));

  std::lock_guard lock(g_filters_mutex);
  // The pointer is taken before the unique_ptr moves into all_filters; the release store pairs
  // with the acquire load in enabled so readers see the directives fully built.
  g_filter.store(filter.get(), std::memory_order_release);
  all_filters().push_back(std::move(filter));
  g_max_level.store(max, std::memory_order_relaxed);
  return true;
}

bool enabled(Level level, std::string_view target) noexcept {
  const Filter* filter = g_filter.load(std::memory_order_acquire);
  if (!filter) return false;
  for (const Directive& d : filter->directives) {
    // The first covering directive decides even when a shorter one would allow more; a target no
    // directive covers is disabled.
    if (d.target.empty() || covers(d.target, target)) {
      return static_cast<std::uint8_t>(level) >= static_cast<std::uint8_t>(d.level);
    }
  }
  return false;
}

Field debug_field(std::string_view name, std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < value.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    switch (c) {
      case '"':
        out.append("\\\"");
        continue;
      case '\\':
        out.append("\\\\");
        continue;
      case '\n':
        out.append("\\n");
        continue;
      case '\r':
        out.append("\\r");
        continue;
      case '\t':
        out.append("\\t");
        continue;
      case '\0':
        out.append("\\0");
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f) {
      append_hex_escape(out, "\\u{", c, "}");
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // Copy a whole well-formed sequence; escape a stray byte.
      std::size_t end = i;
      // On success the bytes from i up to end are copied whole and i becomes end - 1, so the
      // loop's increment resumes at end; when decode_utf8 reports failure only this byte is
      // escaped, as \x and its hex value.
      if (decode_utf8(value, end) < 0) {
        append_hex_escape(out, "\\x", c, "");
      } else {
        out.append(value.substr(i, end - i));
        i = end - 1;
      }
    }
  }
  out.push_back('"');
  return Field{name, std::move(out)};
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  const bool color = g_color.load(std::memory_order_relaxed);
  std::string line;
  line.reserve(128);
  if (color) line.append(kDim);
  append_timestamp(line);
  if (color) line.append(kReset);
  line.push_back(' ');
  append_styled(line, level_color(level), level_name(level), color);
  line.push_back(' ');
  SpanAccess::append_stack(line, color);
  if (color)
    line.append(kDim).append(target).append(":").append(kReset);
  else
    line.append(target).push_back(':');
  line.push_back(' ');
  line.append(message);
  if (fields.size() > 0) {
    line.push_back(' ');
    append_fields(line, fields, color);
  }
  line.push_back('\n');
  std::FILE* out = g_output.load(std::memory_order_relaxed);
  if (!out) out = stdout;
  // The finished line is written under the stream's lock and flushed at once, so concurrent emit
  // calls cannot interleave within a line.
  flockfile(out);
  fwrite_unlocked(line.data(), 1, line.size(), out);
  fflush_unlocked(out);
  funlockfile(out);
}

Span::Span(std::string_view name, std::initializer_list<Field> fields)
    : active_(true), name_(name), parent_(t_current) {
  // Fields are formatted once, with the colour setting at entry, and shown on every event inside
  // the span.
  append_fields(fields_, fields, g_color.load(std::memory_order_relaxed));
  t_current = this;
}

void Span::leave() noexcept {
  // Pops only when this span is the top; destroying an outer span while an inner one is still
  // entered leaves the chain untouched.
  if (t_current == this) t_current = parent_;
}

void install(const Options& options) {
  g_color.store(options.color, std::memory_order_relaxed);
  g_output.store(options.output, std::memory_order_relaxed);
  // The fallback "debug" is a plain level name, so it always parses.
  if (!set_filter(options.filter)) set_filter("debug");
}

Options options_from_env() {
  Options o;
  if (const char* f = std::getenv("QUILLMOTE_LOG")) {
    if (is_valid_utf8(f)) o.filter = f;
  }
  if (const char* nc = std::getenv("NO_COLOR")) {
    // Colour stays on when the variable is empty or not valid UTF-8; any other value turns it off,
    // and an unset variable keeps the default.
    o.color = nc[0] == '\0' || !is_valid_utf8(nc);
  }
  return o;
}

}  // namespace common::log
