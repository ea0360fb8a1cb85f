#pragma once
// Scene nodes onto a PDF page: the placement rules the raster back end
// follows (group transforms, z-order, clips, opacities multiplied down the
// tree without group compositing), drawn as vectors.

#include <vector>

#include "renderer_core/scene/scene.hpp"
#include "renderer_core/scene/transform.hpp"
#include "renderer_pdf/image_draw.hpp"
#include "renderer_pdf/pdf_paint.hpp"

namespace renderer_pdf {

// Draws one node (a group with its subtree) under transform t at opacity o,
// the product of the enclosing groups' alpha values. Every cairo state the
// node changes is restored before it returns.
void draw_node_pdf(PdfImageCache& images, const PdfPage& page, const renderer_core::RenderNode& node,
                   const Transform& t, float o);

// The nodes in drawing order (ascending z_level, stable).
void draw_nodes_pdf(PdfImageCache& images, const PdfPage& page,
                    const std::vector<renderer_core::RenderNode>& nodes, const Transform& t, float o);

}  // namespace renderer_pdf
