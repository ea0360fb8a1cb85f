#pragma once
// Loading a player package for playing: the manifest, the images extracted
// into a private directory, the scenes pointed at those copies and parsed,
// and the global timeline with its cue frames. What `play` does before it
// opens its window.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "engine/eval.hpp"
#include "package/temp_dir_guard.hpp"
#include "package/timeline.hpp"
#include "renderer_core/render_context_fwd.hpp"

namespace package {

// Bounds on what an entry of a package may make us hold (the directory's
// sizes are refused against them before anything is read).
inline constexpr std::uint64_t kMaxManifestBytes = 64ull << 20;
inline constexpr std::uint64_t kMaxSceneEntryBytes = 256ull << 20;
// The scenes together, each as the larger of its entry and what its image
// paths make of it, and each as often as the manifest lists it: what one
// scene may be, so a package never holds more than its largest scene could.
inline constexpr std::uint64_t kMaxAllScenesBytes = 256ull << 20;
// An image larger than the image loader reads would never be shown.
std::uint64_t max_image_entry_bytes();

// The package is the one input that comes from other people, and a zip
// archive can expand a thousandfold: what its images may make us write, all
// together, and how large its scenes may grow.
struct PackageLimits {
  std::uint64_t image_bytes = 0;                    // the extracted images together
  std::uint64_t image_entries = 0;                  // entries extracted
  std::uint64_t scene_bytes = kMaxSceneEntryBytes;  // a scene entry, also once its image paths are replaced
  std::uint64_t all_scenes_bytes = kMaxAllScenesBytes;  // the scenes listed, together
};

// At most 65535 images: a zip archive without ZIP64, as packages are
// written, cannot list more entries. Images are stored compressed already
// (PNG, JPEG, OpenRaster) or compress a few times over (SVG), so a real
// package extracts to little more than its own size: the images together
// may take 16 times the package file's `file_bytes`, never less than one
// image of the largest size read (so a small package always holds one) and
// never more than 4 GiB, the most a package without ZIP64 can carry of
// pictures that do not compress.
PackageLimits package_limits(std::uint64_t file_bytes);

struct LoadedPackage {
  // Declared first, so that it is destroyed last: the directory goes only
  // after everything that may still read from it.
  TempDirGuard temp_dir;  // the extraction directory
  std::shared_ptr<const AnimationList> animations;
  std::shared_ptr<const Timeline> timeline;
  CueFrames cue_frames;
  std::uint32_t fps = 0;  // the manifest's, unchecked (0 stays 0)
};

// The path below the extraction directory that the entry `name` is
// extracted to: names under "images/" that are longer than that and do not
// end in a separator, with "\" read as "/". None for every other name, and
// for a name that could leave the directory or means something else to the
// file system: a ".." component (with either separator), an absolute or
// drive-like name, a NUL.
std::optional<std::string> extraction_target(std::string_view name);

// Reads the package at `path`. Frame 0 is evaluated with `render` as a
// check (`renderer_core::Resources` must exist). The extraction directory is the system
// temporary directory's "quillmote-player-" + milliseconds since the epoch
// (with "-N" when that exists already), made with mode 0700; every failure
// after it was made removes it again. Errors: "cannot open PATH: <system
// text>"; the archive reader's texts (a missing entry is "entry not found:
// NAME"); "stream did not contain valid UTF-8"; the JSON reader's for the
// manifest; the system's for the directory and the extracted files; the
// parser's for a scene; "package contains no scenes"; `build_scene`'s for
// frame 0; "package has more than 4294967295 frames"; "package has no
// frames to play". Beyond `package_limits` of the file's size, before
// anything is written: "package has more than N image entries", "package
// images are larger than N bytes in all"; and "scene NAME is larger than N
// bytes with its image paths replaced", "package scenes are larger than N
// bytes in all" before the scene is built.
// A picture of frame 0 whose module cannot be had reads as none (only drawing
// it fails the frame); the first such module's error is kept in `missed`
// when given.
common::Result<LoadedPackage> load_package(renderer_core::RenderContext& render,
                                           const std::filesystem::path& path,
                                           engine::MissedModule* missed = nullptr);
// The same within `limits` (for packages small enough for tests).
common::Result<LoadedPackage> load_package(renderer_core::RenderContext& render,
                                           const std::filesystem::path& path, const PackageLimits& limits);

}  // namespace package
