/*
 * Turns sequence text into a SequenceFile. load_sequence reads a bounded regular file, checks that
 * it is UTF-8 and hands it to parse_sequence, which takes the last "scene_files" member of the
 * root and keeps that array's string entries in order. The two small helpers decide what python3
 * receives: a frame rate of at least 1, and an optional prologue path under the current working
 * directory.
 */
#include "server/export/sequence_file.hpp"

#include <span>
#include <system_error>

#include "common/json_reader.hpp"
#include "common/json_value.hpp"
#include "common/utf8.hpp"
#include "platform/file_io.hpp"

namespace server::exports {

namespace {

// The string entries of a "scene_files" array, in order.
std::vector<std::string> read_scene_files(std::span<const common::json::Value> entries) {
  std::vector<std::string> out;
  for (const common::json::Value& entry : entries) {
    if (entry.is_string()) out.emplace_back(entry.str());
  }
  return out;
}

}  // namespace

common::Result<SequenceFile> parse_sequence(std::string_view text) {
  common::Result<common::json::Document> doc = common::json::parse(text);
  if (!doc) return doc.error().prefixed("Failed to parse sequence: ");
  const common::json::Value& root = doc->root();
  // As in any JSON object read as a map, a key given twice counts once, with
  // its last value.
  const common::json::Value* scene_files = nullptr;
  for (const common::json::Member& m : root.members()) {
    if (m.key == "scene_files") scene_files = &m.value;
  }
  if (!scene_files || !scene_files->is_array()) return common::Error(std::string(kNoSceneFilesArray));
  SequenceFile sequence{read_scene_files(scene_files->elements())};
  // An array holding only non-strings, such as [1, true], passes the array check and yields an
  // empty list here, so it gets this second error rather than the first.
  if (sequence.scene_files.empty()) return common::Error(std::string(kNoSceneFiles));
  return sequence;
}

common::Result<SequenceFile> load_sequence(const std::filesystem::path& path) {
  common::Result<std::string> text = platform::read_regular_file(path, kMaxSequenceBytes);
  if (!text) return text.error().prefixed("Failed to read sequence: ");
  // The UTF-8 check runs before parsing, so invalid bytes carry the read prefix and not the parse
  // one.
  if (!common::is_valid_utf8(*text)) return common::not_utf8_error().prefixed("Failed to read sequence: ");
  return parse_sequence(*text);
}

std::uint32_t python_fps(std::uint32_t fps) {
  return fps == 0 ? 1 : fps;
}

std::optional<std::filesystem::path> resolve_prologue(const std::optional<std::string>& prologue) {
  if (!prologue) return std::nullopt;
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  return cwd / *prologue;
}

}  // namespace server::exports
