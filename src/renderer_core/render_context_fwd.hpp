#pragma once
// The render context by name alone (render_context.hpp holds it), for the
// headers of the frame road that hand it on by reference: what includes
// them does not rebuild when the context gains or loses a part.

namespace renderer_core {
class RenderContext;
}  // namespace renderer_core
