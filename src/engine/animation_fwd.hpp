#pragma once
// The animation model by name only, for headers that pass an animation by
// reference or hold it by handle without looking into it, so that their
// includers do not compile the whole model. A file that does look into it
// includes engine/animdef.hpp itself.

namespace engine {
struct Animation;
}  // namespace engine
