#pragma once
// The process-wide rendering resources. Placeholder until the font
// collection lands: `init` is idempotent and must run before rendering.

namespace renderer_core {

class Resources {
 public:
  // Builds the process-wide resources once; later calls return at once.
  static void init();
  // The resources; a fatal programming error before `init`.
  static const Resources& get();
};

}  // namespace renderer_core
