#include "common/log.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace common::log {

std::atomic<std::uint8_t> g_max_level{static_cast<std::uint8_t>(Level::Off)};

namespace {

struct Directive {
  std::string target;  // empty: every target
  Level level;
};

struct State {
  std::shared_mutex mutex;
  std::vector<Directive> directives;  // most specific (longest target) first
  bool color = true;
  std::mutex write_mutex;
};

State& state() {
  static State s;
  return s;
}

thread_local Span* t_current = nullptr;

bool parse_level(std::string_view text, Level& out) {
  std::string lower;
  for (char c : text) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  if (lower == "trace") out = Level::Trace;
  else if (lower == "debug") out = Level::Debug;
  else if (lower == "info") out = Level::Info;
  else if (lower == "warn") out = Level::Warn;
  else if (lower == "error") out = Level::Error;
  else if (lower == "off") out = Level::Off;
  else return false;
  return true;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == ':' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

const char* level_name(Level l) {
  switch (l) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
    default: return "  OFF";
  }
}

const char* level_color(Level l) {
  switch (l) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[34m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[33m";
    default: return "\x1b[31m";
  }
}

void append_fields(std::string& out, std::initializer_list<Field> fields, bool color) {
  bool first = true;
  for (const Field& f : fields) {
    if (!first) out.push_back(' ');
    first = false;
    if (color) {
      out.append("\x1b[3m").append(f.name).append("\x1b[0m\x1b[2m=\x1b[0m");
    } else {
      out.append(f.name).push_back('=');
    }
    out.append(f.value);
  }
}

void append_timestamp(std::string& out) {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto secs = time_point_cast<seconds>(now);
  auto micros = duration_cast<microseconds>(now - secs).count();
  std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(micros));
  out.append(buf);
}

}  // namespace

struct SpanAccess {
  static void append_stack(std::string& out, bool color) {
    std::vector<const Span*> chain;
    for (const Span* s = t_current; s; s = s->parent_) chain.push_back(s);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const Span* s = *it;
      if (color) out.append("\x1b[1m").append(s->name_).append("\x1b[0m");
      else out.append(s->name_);
      if (!s->fields_.empty()) {
        out.append(color ? "\x1b[1m{\x1b[0m" : "{").append(s->fields_).append(color ? "\x1b[1m}\x1b[0m" : "}");
      }
      out.append(color ? "\x1b[2m:\x1b[0m" : ":");
    }
    if (!chain.empty()) out.push_back(' ');
  }
};

bool set_filter(std::string_view text) {
  std::vector<Directive> parsed;
  std::string_view rest = text;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view item = trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (item.empty()) continue;
    Directive d{std::string(), Level::Trace};
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      Level l;
      if (parse_level(item, l)) {
        d.level = l;
      } else if (valid_target(item)) {
        d.target = std::string(item);  // a bare target enables every level of it
      } else {
        return false;
      }
    } else {
      std::string_view target = trim(item.substr(0, eq));
      std::string_view level = trim(item.substr(eq + 1));
      if (!valid_target(target) || !parse_level(level, d.level)) return false;
      d.target = std::string(target);
    }
    parsed.push_back(std::move(d));
  }
  // Most specific first; among equals the later directive wins.
  std::vector<Directive> ordered;
  for (auto it = parsed.rbegin(); it != parsed.rend(); ++it) {
    bool dup = false;
    for (auto& o : ordered) dup = dup || o.target == it->target;
    if (!dup) ordered.push_back(*it);
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  std::uint8_t max = static_cast<std::uint8_t>(Level::Off);
  for (auto& d : ordered) max = std::min<std::uint8_t>(max, static_cast<std::uint8_t>(d.level));
  {
    std::unique_lock lock(state().mutex);
    state().directives = std::move(ordered);
  }
  g_max_level.store(max, std::memory_order_relaxed);
  return true;
}

bool enabled(Level level, std::string_view target) noexcept {
  std::shared_lock lock(state().mutex);
  for (const Directive& d : state().directives) {
    if (d.target.empty() || target.starts_with(d.target)) {
      return static_cast<std::uint8_t>(level) >= static_cast<std::uint8_t>(d.level);
    }
  }
  return false;
}

Field debug_field(std::string_view name, std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('"');
  for (char c : value) {
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
  return Field{name, std::move(out)};
}

void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  const bool color = state().color;
  std::string line;
  line.reserve(128);
  if (color) line.append("\x1b[2m");
  append_timestamp(line);
  if (color) line.append("\x1b[0m");
  line.push_back(' ');
  if (color) line.append(level_color(level)).append(level_name(level)).append("\x1b[0m");
  else line.append(level_name(level));
  line.push_back(' ');
  SpanAccess::append_stack(line, color);
  if (color) line.append("\x1b[2m").append(target).append(":\x1b[0m");
  else line.append(target).push_back(':');
  line.push_back(' ');
  line.append(message);
  if (fields.size() > 0) {
    line.push_back(' ');
    append_fields(line, fields, color);
  }
  line.push_back('\n');
  std::lock_guard lock(state().write_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

Span::Span(std::string_view name, std::initializer_list<Field> fields)
    : active_(true), name_(name), parent_(t_current) {
  append_fields(fields_, fields, state().color);
  t_current = this;
}

Span::~Span() {
  if (active_) t_current = parent_;
}

void install(const Options& options) {
  state().color = options.color;
  if (!set_filter(options.filter)) set_filter("debug");
}

Options options_from_env() {
  Options o;
  if (const char* f = std::getenv("QUILLMOTE_LOG")) {
    // Only valid UTF-8 text is a candidate; anything else keeps the default.
    std::string_view s(f);
    bool ascii_or_utf8 = true;
    for (std::size_t i = 0; i < s.size();) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
      if (n == 0 || i + n > s.size()) { ascii_or_utf8 = false; break; }
      for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) ascii_or_utf8 = false;
      i += n;
    }
    if (ascii_or_utf8) o.filter = s;
  }
  if (const char* nc = std::getenv("NO_COLOR")) o.color = nc[0] == '\0';
  return o;
}

}  // namespace common::log
