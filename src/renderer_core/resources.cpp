#include "renderer_core/resources.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "common/log.hpp"
#include "common/os_error.hpp"
#include "renderer_core/text/font_dirs.hpp"

namespace renderer_core {

namespace {

constexpr const char* kTarget = "renderer_core::resources";
// Larger files are refused rather than read: the biggest real font
// collections stay well below this.
constexpr off_t kMaxFontFileBytes = off_t{1} << 30;

std::once_flag g_once;
std::atomic<Resources*> g_resources{nullptr};

// Reads a whole regular file; on failure `error` holds the reason.
bool read_font_file(const std::filesystem::path& path, std::string& out, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = common::os_error_text(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = common::os_error_text(errno);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "not a regular file";
    ::close(fd);
    return false;
  }
  if (st.st_size > kMaxFontFileBytes) {
    error = "file too large";
    ::close(fd);
    return false;
  }
  out.clear();
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = common::os_error_text(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > static_cast<std::size_t>(kMaxFontFileBytes)) {
      error = "file too large";
      ::close(fd);
      return false;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

// Unicode white space off both ends.
std::string_view trim_unicode_space(std::string_view s) {
  auto bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  auto len = static_cast<std::int32_t>(s.size());
  std::int32_t begin = 0;
  while (begin < len) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, len, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = len;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c;
    U8_PREV(bytes, 0, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

Resources::Resources()
    : syntax_set_(load_syntax_set()),
      theme_set_(load_theme_set()),
      font_state_(FontCollection::create()),
      svg_db_(build_svg_font_db({})) {}

void Resources::init() {
  std::call_once(g_once, [] { g_resources.store(new Resources(), std::memory_order_release); });
}

Resources& Resources::get() {
  Resources* r = g_resources.load(std::memory_order_acquire);
  if (!r) {
    std::fputs("renderer_core::Resources::init() must be called before rendering\n", stderr);
    std::fflush(stderr);
    std::abort();
  }
  return *r;
}

FontCollection Resources::copy_font_state() {
  std::lock_guard lock(font_mutex_);
  return font_state_;
}

std::uint64_t Resources::font_generation() {
  std::lock_guard lock(font_mutex_);
  return font_state_.generation();
}

void load_font_dirs(const std::vector<std::filesystem::path>& dirs) {
  Resources& r = Resources::get();
  std::lock_guard fonts(r.font_mutex_);
  std::lock_guard svg(r.svg_mutex_);
  bool appended = false;
  for (const auto& dir : dirs) {
    bool known = false;
    for (const auto& loaded : r.loaded_dirs_) {
      if (same_dir_path(loaded.native(), dir.native())) {
        known = true;
        break;
      }
    }
    if (known) continue;
    // A directory we cannot list now is not recorded, so a later call with
    // the same name (say after a configuration fix) tries it again.
    if (!can_list_dir(dir)) continue;
    r.loaded_dirs_.push_back(dir);
    appended = true;
    std::string bytes;
    for (const auto& file : walk_font_dir(dir)) {
      if (!is_font_collection_file(file)) continue;
      std::string error;
      if (!read_font_file(file, bytes, error)) {
        QM_WARN(kTarget, fmt::format("failed to load font {}: {}", display_path(file), error));
        continue;
      }
      r.font_state_.register_font_data(std::move(bytes), file.native());
      bytes = std::string();
      QM_DEBUG(kTarget, fmt::format("loaded font {}", display_path(file)));
    }
  }
  if (appended) r.svg_db_ = build_svg_font_db(r.loaded_dirs_);
}

void load_font_dirs(const std::vector<std::string>& dirs) {
  std::vector<std::filesystem::path> paths(dirs.begin(), dirs.end());
  load_font_dirs(paths);
}

void apply_font_aliases(const std::vector<std::pair<std::string, std::string>>& aliases) {
  // The pairs are first collapsed into one choice per generic family (a later
  // pair replaces an earlier one, also when the keys differ only in the white
  // space around them); only the final choices are looked up and warned
  // about, so a replaced alias neither stays in force nor warns.
  struct Choice {
    std::optional<GenericFamily> generic;  // empty: an unknown key
    const std::string* key;
    const std::string* family;
  };
  std::vector<Choice> choices;
  for (const auto& [generic_name, family_name] : aliases) {
    auto generic = parse_generic_family(trim_unicode_space(generic_name));
    auto same = std::find_if(choices.begin(), choices.end(), [&](const Choice& c) {
      return generic ? c.generic == generic : !c.generic && *c.key == generic_name;
    });
    if (same == choices.end()) {
      choices.push_back({generic, &generic_name, &family_name});
    } else {
      same->key = &generic_name;
      same->family = &family_name;
    }
  }

  Resources& r = Resources::get();
  std::lock_guard fonts(r.font_mutex_);
  for (const Choice& choice : choices) {
    if (!choice.generic) {
      QM_WARN(kTarget, fmt::format("font-aliases: unknown generic family '{}'", *choice.key));
      continue;
    }
    FontFamilyRef family = r.font_state_.find_family(*choice.family);
    if (!family) {
      QM_WARN(kTarget, fmt::format("font-aliases: font not found '{}'", *choice.family));
      continue;
    }
    r.font_state_.set_generic_family(*choice.generic, std::move(family));
  }
}

std::shared_ptr<const SvgFontDb> svg_font_db() {
  Resources& r = Resources::get();
  std::lock_guard svg(r.svg_mutex_);
  return r.svg_db_;
}

std::shared_ptr<FcConfig> svg_font_fc_config() {
  std::shared_ptr<const SvgFontDb> db = svg_font_db();
  FcConfig* config = db->fc_config();
  return std::shared_ptr<FcConfig>(std::move(db), config);
}

std::vector<std::filesystem::path> loaded_font_dirs() {
  Resources& r = Resources::get();
  std::lock_guard svg(r.svg_mutex_);
  return r.loaded_dirs_;
}

}  // namespace renderer_core

#if defined(__SANITIZE_ADDRESS__)
// Every fontconfig configuration that is built and kept (ours live as long
// as the process) leaves a few small blocks that only FcConfigDestroy finds
// again; the leak checker cannot see them. Not leaks of ours, in any binary
// that builds the resources, so they are not reported (nor counted on
// standard error, where tests compare output).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}
#endif
