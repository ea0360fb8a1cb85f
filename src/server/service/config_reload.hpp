#pragma once
// Reloading the project configuration after `quillmote.toml` was saved.
// The reload only adds: fonts loaded before stay loaded, and aliases stay
// set unless the new configuration names the same generic family again.

#include "common/result.hpp"
#include "server/project/config.hpp"
#include "server/service/app_state.hpp"

namespace server {

// Blocking: reads `quillmote.toml` of the project directory (the current
// directory), then loads its font directories (relative ones against the
// project directory) and applies its aliases. The error is the reader's
// text; on failure no font or alias has changed.
common::Result<ProjectConfig> load_project_config_with_fonts();

// Makes `config` the configuration in force and sends it to every
// subscribed session (a send that reaches nobody is fine).
void install_project_config(const AppState& state, ProjectConfig config);

}  // namespace server
