// Natural sizes and span offsets lay text out, which needs the renderer's
// resources, as the process builds them at start.

#include "support/resources_env.hpp"
