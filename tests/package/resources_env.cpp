// Loading a package evaluates its first frame, which needs the renderer's
// resources, as `play` builds them first of all.

#include "support/resources_env.hpp"
