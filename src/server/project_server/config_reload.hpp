#pragma once
// Reloading the project configuration after `quillmote.toml` was saved.
// The reload only adds: fonts loaded before stay loaded, and aliases stay
// set unless the new configuration names the same generic family again.

#include "common/result.hpp"
#include "renderer_core/render_context_fwd.hpp"
#include "server/project/config.hpp"

namespace server {

// Blocking: reads `quillmote.toml` of the project directory (the current
// directory), then loads its font directories (relative ones against the
// project directory) into the fonts of `render` and applies its aliases. The
// error is the reader's text; on failure no font or alias has changed. The
// caller installs it (AppState::install_config).
common::Result<ProjectConfig> load_project_config_with_fonts(renderer_core::RenderContext& render);

}  // namespace server
