/*
 * Writes the package archive in a fixed entry order. First come the scene files, numbered by
 * position, with their JSON written as it was read. Next come the image files the scenes use, each
 * resolved file stored once. The manifest, built while the scenes are read, goes last. The whole
 * archive goes to a file replacement that is committed only after the archive is finished, so any
 * error returns before the commit.
 */
#include "package/write_package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>

#include "archive/zip_writer.hpp"
#include "common/os_error.hpp"
#include "engine/animation_file.hpp"
#include "engine/animdef.hpp"
#include "package/image_paths.hpp"
#include "package/package_config.hpp"
#include "platform/file_io.hpp"
#include "platform/unique_fd.hpp"

namespace package {

namespace {

using common::Error;
using common::Status;

struct ImageFile {
  std::filesystem::path resolved;
  std::string entry;
};

std::int64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

// The distinct image paths of every image node, in a fixed order.
std::vector<common::SharedStr> image_paths_of(const engine::Animation& animation) {
  std::unordered_set<common::SharedStr> found;
  for (const engine::AnimationScene& scene : animation.scenes) {
    for (const engine::Node& node : scene.nodes) {
      if (const auto* image = node.kind.get_if<engine::kind::Image>()) {
        engine::collect_strings(image->path.expr, found);
      }
    }
  }
  // The set has no order, so the paths are sorted by their text to give the same image numbering
  // on every run.
  std::vector<common::SharedStr> paths(found.begin(), found.end());
  std::sort(paths.begin(), paths.end(),
            [](const common::SharedStr& a, const common::SharedStr& b) { return a.view() < b.view(); });
  return paths;
}

// Streams the image file into the current entry. Only a regular file is
// read (a FIFO would block the export, a device might never end).
Status copy_image(archive::ZipWriter& zip, const std::filesystem::path& path) {
  auto failed = [&](std::string text) { return Error("reading image " + path.string() + ": " + text); };
  common::Result<platform::UniqueFd> opened = platform::open_regular_file(path);
  if (!opened) return failed(opened.error().message);
  platform::UniqueFd fd = std::move(opened).value();
  // One 256 KiB buffer is reused, and each chunk goes straight into the entry, so an image is
  // never held whole in memory.
  std::vector<std::uint8_t> buf(256 * 1024);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(common::os_error_text(errno));
    }
    // A read of 0 bytes is the end of the file, and the entry is complete.
    if (n == 0) return {};
    QM_TRY_VOID(zip.write(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n))));
  }
}

Status write_entries(archive::ZipWriter& zip, const std::vector<std::filesystem::path>& scene_paths,
                     std::uint32_t fps) {
  PackageConfig config;
  config.fps = fps;
  // Keyed by `lexical_path_key` of the resolved path, so different path strings with the same key
  // share one entry and one copy.
  std::map<std::string, std::string> entry_of_file;  // lexical key of the resolved path -> entry
  std::vector<ImageFile> images;                     // by image number
  std::uint32_t next_number = 0;

  for (std::size_t i = 0; i < scene_paths.size(); ++i) {
    QM_TRY(engine::AnimationFile file,
           engine::read_animation_file(scene_paths[i], engine::AnimationSource::ScriptOutput));
    // Scene i gets its number from its position, so scene 2 becomes "scenes/s2.json".
    const std::string name = "scenes/s" + std::to_string(i) + ".json";
    QM_TRY_VOID(zip.start_entry(name));
    QM_TRY_VOID(zip.write(file.text));
    config.scenes.push_back(name);

    const engine::Animation& animation = *file.animation;
    for (const common::SharedStr& path : image_paths_of(animation)) {
      std::filesystem::path resolved = resolve_image_path(path);
      // Only a new key takes a number, so numbers run 0, 1, 2... in the order files are first
      // seen.
      auto [it, is_new] = entry_of_file.try_emplace(lexical_path_key(resolved.native()));
      if (is_new) {
        it->second = image_entry_name(next_number++, path);
        images.push_back(ImageFile{std::move(resolved), it->second});
      }
      // Every path string is mapped, including one whose file was already stored under another
      // string.
      config.image_map.insert_or_assign(path.str(), it->second);
    }
  }

  // Images are copied only after all scenes are read, and the manifest is written last because it
  // needs the complete image map.
  for (const ImageFile& image : images) {
    QM_TRY_VOID(zip.start_entry(image.entry));
    QM_TRY_VOID(copy_image(zip, image.resolved));
  }
  QM_TRY_VOID(zip.start_entry(kManifestEntry));
  QM_TRY_VOID(zip.write(write_package_config(config)));
  return zip.finish();
}

}  // namespace

Status write_package(const std::vector<std::filesystem::path>& scene_paths, std::uint32_t fps,
                     const std::filesystem::path& out_path, const platform::ReplaceOptions& replace) {
  auto creating = [&](const Error& e) { return Error("creating " + out_path.string() + ": " + e.message); };
  auto out = platform::FileReplacement::begin(out_path, replace);
  if (!out) return creating(out.error());
  archive::ZipSettings settings;
  // One timestamp, taken once, is used for every entry of the archive.
  settings.time = archive::dos_time_from_unix(unix_seconds_now());
  archive::ZipWriter zip = archive::ZipWriter::to_fd(out->fd(), settings);
  // On any failure `out` goes away uncommitted: the hidden file is removed
  // and a previous package stays.
  QM_TRY_VOID(write_entries(zip, scene_paths, fps));
  // The commit happens only after `finish` has succeeded; its error gets the same "creating OUT"
  // prefix as a failure to begin.
  if (Status committed = out->commit(); !committed) return creating(committed.error());
  return {};
}

}  // namespace package
