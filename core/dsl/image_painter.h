#pragma once
// ImagePainter: what draws Image and Svg nodes for a Ui.
//
// Decoding, caching and uploading images is not the painter's business; whoever provides images
// for a window installs one of these in its Ui (Ui::imagePainter). Without one, image and icon
// nodes take their layout space and draw nothing.

#include <string_view>

#include "core/dsl/node.h"
#include "core/render/render_types.h"
#include "core/render/transform2d.h"

namespace core::dsl {

// One image node as painted this frame, in framebuffer pixels.
struct ImagePaint {
    NodeKind kind = NodeKind::Image;  // Image or Svg
    std::string_view source;          // imageSource or svgSource
    core::render::PixelRect rect;     // the node's frame
    core::render::ShapeTransform transform;  // about `rect`; the matrix form when ancestors rotate or scale
    float radius = 0;                 // corner radius to clip to
    float opacity = 1;                // accumulated, 0..1
    int fit = 0;                      // 0 cover, 1 contain, 2 stretch
    bool flip = false;
    bool useTint = false;
    core::render::Color tint{1, 1, 1, 1};
    int framebufferWidth = 0;
    int framebufferHeight = 0;
};

class ImagePainter {
public:
    virtual ~ImagePainter() = default;
    // Draws into the thread's current backend; true when something was drawn.
    virtual bool draw(const ImagePaint& image) = 0;
    // Drops textures and other GPU resources; the backend is current.
    virtual void release() = 0;
};

}  // namespace core::dsl
