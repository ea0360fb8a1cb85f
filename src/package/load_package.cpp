#include "package/load_package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/zip_reader.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "engine/animdef.hpp"
#include "engine/eval.hpp"
#include "package/image_replacements.hpp"
#include "package/package_config.hpp"
#include "platform/file_io.hpp"
#include "platform/temp_dir.hpp"
#include "platform/unique_fd.hpp"
#include "renderer_core/base/image_limits.hpp"

namespace package {

namespace {

using common::Error;
using common::Result;
using common::Status;

constexpr std::string_view kImagesPrefix = "images/";
constexpr std::string_view kExtractionPrefix = "quillmote-player-";

// The bounds of `package_limits`.
constexpr std::uint64_t kMaxImageEntries = 0xFFFF;
constexpr std::uint64_t kMaxExpansion = 16;
constexpr std::uint64_t kMaxImageBytes = 4ull << 30;

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

struct OpenedPackage {
  archive::ZipReader zip;
  std::uint64_t file_bytes = 0;
};

Result<OpenedPackage> open_package(const std::filesystem::path& path) {
  auto failed = [&](std::string text) { return Error("cannot open " + path.string() + ": " + text); };
  common::Result<platform::UniqueFd> fd = platform::open_regular_file(path);
  if (!fd) return failed(fd.error().message);
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return failed(common::os_error_text(errno));
  QM_TRY(archive::ZipReader zip, archive::ZipReader::open_fd(fd->release()));
  return OpenedPackage{std::move(zip), static_cast<std::uint64_t>(st.st_size)};
}

Result<std::string> read_text(archive::ZipReader& zip, std::string_view name, std::uint64_t max_size) {
  QM_TRY(std::vector<std::uint8_t> bytes, zip.read(name, max_size));
  std::string text(bytes.begin(), bytes.end());
  if (!common::is_valid_utf8(text)) return common::not_utf8_error();
  return text;
}

Status extract_entry(archive::ZipReader& zip, std::size_t index, const std::filesystem::path& target) {
  QM_TRY_VOID(platform::create_dir_all(target.parent_path()));
  platform::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!out) return common::os_error(errno);
  QM_TRY_VOID(zip.copy_index(index, out.get(), max_image_entry_bytes()));
  if (::close(out.release()) != 0) return common::os_error(errno);
  return {};
}

// Counted on the directory's sizes, which the reader holds every entry to,
// so a package beyond the limits is refused before anything is written.
// An entry whose directory record cannot be read, or that is too large by
// itself, is left to the extraction, which names it in archive order.
Status check_image_totals(const archive::ZipReader& zip, const PackageLimits& limits) {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < zip.entry_count(); ++i) {
    common::Result<archive::EntryInfo> info = zip.stat_index(i);
    if (!info || !extraction_target(info->name)) continue;
    if (++entries > limits.image_entries) {
      return Error("package has more than " + std::to_string(limits.image_entries) + " image entries");
    }
    if (info->size > max_image_entry_bytes()) continue;
    if (info->size > limits.image_bytes - bytes) {
      return Error("package images are larger than " + std::to_string(limits.image_bytes) + " bytes in all");
    }
    bytes += info->size;
  }
  return {};
}

// Every entry is opened, also those that are not extracted, so a package
// with an entry that cannot be read is refused as a whole.
Status extract_images(archive::ZipReader& zip, const std::filesystem::path& dir) {
  const std::size_t count = zip.entry_count();
  for (std::size_t i = 0; i < count; ++i) {
    QM_TRY_VOID(zip.open_index(i));
    QM_TRY(archive::EntryInfo info, zip.stat_index(i));
    const std::optional<std::string> relative = extraction_target(info.name);
    if (!relative) continue;
    QM_TRY_VOID(extract_entry(zip, i, dir / *relative));
  }
  return {};
}

// A scene entry as read: its animation, and what each listing of it counts
// against the bound of the scenes together.
struct ReadScene {
  std::shared_ptr<const engine::Animation> animation;
  std::uint64_t bytes = 0;
};

// The scenes in manifest order. An entry listed many times is read,
// replaced and parsed once, and every listing shares its animation, so a
// listing costs a pointer and its place on the timeline. The listings are
// still bounded together as if each held its scene, so a package expands
// no further than before: a scene counts as the larger of its text and
// what replacement makes of it, so a long key replaced by a short path
// cannot let a large entry be listed over and over for free.
Result<std::shared_ptr<AnimationList>> read_scenes(archive::ZipReader& zip,
                                                   const std::vector<std::string>& names,
                                                   const ImagePathReplacer& replacer,
                                                   const PackageLimits& limits) {
  auto animations = std::make_shared<AnimationList>();
  animations->reserve(names.size());
  std::unordered_map<std::string_view, ReadScene> read;
  std::uint64_t scenes_bytes = 0;
  const auto too_many = [&] {
    return Error("package scenes are larger than " + std::to_string(limits.all_scenes_bytes) +
                 " bytes in all");
  };
  for (const std::string& name : names) {
    const std::uint64_t left = limits.all_scenes_bytes - scenes_bytes;
    auto it = read.find(name);
    if (it == read.end()) {
      QM_TRY(std::string text, read_text(zip, name, limits.scene_bytes));
      std::optional<std::string> replaced;
      if (text.size() <= left) replaced = replacer.apply(text, std::min(limits.scene_bytes, left));
      if (!replaced) {
        if (!replacer.replaced_size(text, limits.scene_bytes)) {
          return Error("scene " + name + " is larger than " + std::to_string(limits.scene_bytes) +
                       " bytes with its image paths replaced");
        }
        return too_many();
      }
      const std::uint64_t bytes = std::max<std::uint64_t>(text.size(), replaced->size());
      QM_TRY(auto animation, engine::parse_animation(*replaced));
      it = read.emplace(name, ReadScene{std::move(animation), bytes}).first;
    } else if (it->second.bytes > left) {
      return too_many();
    }
    scenes_bytes += it->second.bytes;
    animations->push_back(it->second.animation);
  }
  return animations;
}

Result<LoadedPackage> load(renderer_core::RenderContext& render, const std::filesystem::path& path,
                           const std::optional<PackageLimits>& given, engine::MissedModule* missed) {
  std::optional<archive::ZipReader> zip;
  PackageLimits limits;
  {
    QM_TRY(OpenedPackage opened, open_package(path));
    zip.emplace(std::move(opened.zip));
    limits = given ? *given : package_limits(opened.file_bytes);
  }
  PackageConfig config;
  {
    // A manifest of millions of listings is megabytes: not kept for play.
    QM_TRY(std::string manifest, read_text(*zip, kManifestEntry, kMaxManifestBytes));
    QM_TRY(config, parse_package_config(manifest));
  }
  QM_TRY_VOID(check_image_totals(*zip, limits));

  LoadedPackage loaded;
  QM_TRY(std::filesystem::path dir, platform::create_temp_dir(kExtractionPrefix));
  // From here on every return removes the directory, unless it is handed
  // over with the package.
  loaded.temp_dir = TempDirGuard(dir);
  QM_TRY_VOID(extract_images(*zip, dir));

  const ImagePathReplacer replacer(image_replacements(config.image_map, dir));
  QM_TRY(std::shared_ptr<AnimationList> animations, read_scenes(*zip, config.scenes, replacer, limits));
  std::vector<std::string>().swap(config.scenes);  // the listings' names are done with
  if (animations->empty()) return Error("package contains no scenes");
  // Frame 0 is evaluated once, so a package whose first frame cannot be
  // shown is refused before any window opens.
  QM_TRY_VOID(engine::build_scene(render, *animations->front(), 0, std::nullopt,
                                  engine::MissingModule::reads_as_no_picture, missed));
  zip.reset();  // the package file is not touched after this

  QM_TRY(Timeline timeline, Timeline::build(*animations));
  loaded.cue_frames = build_cue_frames(*animations);
  if (timeline.empty()) return Error("package has no frames to play");
  loaded.timeline = std::make_shared<const Timeline>(std::move(timeline));
  loaded.animations = std::move(animations);
  loaded.fps = config.fps;
  return loaded;
}

}  // namespace

std::uint64_t max_image_entry_bytes() {
  return renderer_core::kMaxImageFileBytes;
}

std::optional<std::string> extraction_target(std::string_view name) {
  if (name.substr(0, kImagesPrefix.size()) != kImagesPrefix) return std::nullopt;
  if (name.size() == kImagesPrefix.size() || is_separator(name.back())) return std::nullopt;
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (is_separator(name.front()) || (name.size() >= 2 && name[1] == ':')) return std::nullopt;
  std::size_t i = 0;
  while (i <= name.size()) {
    std::size_t j = i;
    while (j < name.size() && !is_separator(name[j])) ++j;
    if (name.substr(i, j - i) == "..") return std::nullopt;
    i = j + 1;
  }
  std::string relative(name);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return relative;
}

PackageLimits package_limits(std::uint64_t file_bytes) {
  PackageLimits limits;
  limits.image_entries = kMaxImageEntries;
  const std::uint64_t scaled =
      file_bytes > kMaxImageBytes / kMaxExpansion ? kMaxImageBytes : file_bytes * kMaxExpansion;
  limits.image_bytes = std::clamp(scaled, max_image_entry_bytes(), kMaxImageBytes);
  return limits;
}

Result<LoadedPackage> load_package(renderer_core::RenderContext& render, const std::filesystem::path& path,
                                   engine::MissedModule* missed) {
  return load(render, path, std::nullopt, missed);
}

Result<LoadedPackage> load_package(renderer_core::RenderContext& render, const std::filesystem::path& path,
                                   const PackageLimits& limits) {
  return load(render, path, limits, nullptr);
}

}  // namespace package
