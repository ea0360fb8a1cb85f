#pragma once
// The renderer's process-wide state that a batch render touches: the extra
// fonts and aliases of the command line, the image cache emptied before a
// run and the layout cache pruned after it. Kept together so that the batch
// commands and the exports treat them alike.

#include <filesystem>
#include <vector>

#include "server/render/render_options.hpp"

namespace server {

// Loads the font directories (when there are any), then applies the aliases
// in command-line order, so that the last alias given for a generic family
// wins. Problems are warnings of the renderer and never stop the command.
void load_command_fonts(const std::vector<std::filesystem::path>& font_dirs,
                        const std::vector<FontAlias>& font_aliases);

// Empties the renderer's image cache, so that a run sees the image files as
// they are now.
void clear_render_image_cache();

// Prunes the renderer's layout cache after a run.
void prune_render_layout_cache();

}  // namespace server
