/*
 * Reads the project configuration and, only if that succeeds, adds its font directories and
 * aliases to the render context's fonts before returning it.
 */
#include "server/project_server/config_reload.hpp"

#include <utility>

#include "renderer_core/font_resources.hpp"
#include "renderer_core/render_context.hpp"

namespace server {

common::Result<ProjectConfig> load_project_config_with_fonts(renderer_core::RenderContext& render) {
  QM_TRY(ProjectConfig config, ProjectConfig::load("quillmote.toml"));
  render.fonts().load_dirs(config.font_directories);
  render.fonts().apply_aliases(config.font_aliases);
  return config;
}

}  // namespace server
