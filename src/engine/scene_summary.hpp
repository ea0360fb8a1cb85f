#pragma once
// One scene summarised for the editor and the player, apart from the
// animation model, so that what carries summaries does not compile the model.

#include <cstdint>
#include <string>
#include <vector>

#include "common/json_value.hpp"

namespace engine {

struct SceneSummary {
  std::string name;
  std::vector<std::uint32_t> key_frames;  // local, ascending, distinct
  std::vector<std::uint32_t> cue_frames;  // as given
  std::uint32_t frame_count = 0;
  common::json::OwnedValue info;
};

}  // namespace engine
