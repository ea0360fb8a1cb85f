#include "server/project_server/config_reload.hpp"

#include <utility>

#include "renderer_core/resources.hpp"

namespace server {

common::Result<ProjectConfig> load_project_config_with_fonts() {
  QM_TRY(ProjectConfig config, ProjectConfig::load("quillmote.toml"));
  renderer_core::load_font_dirs(config.font_directories);
  renderer_core::apply_font_aliases(config.font_aliases);
  return config;
}

}  // namespace server
