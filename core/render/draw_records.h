#pragma once
// The records handed to the backend's draw operations. They are built on the CPU by the shape, text
// and image primitives and consumed once per draw; the backend keeps no reference to them.
//
// Vertex layouts (all floats, tightly packed; geometry is always independent triangles):
//   shape  x, y, w, localX, localY                 20 bytes
//   text   x, y, u, v, colored                     20 bytes
//   image  x, y, w, localX, localY, u, v           28 bytes
// (x, y) is the transformed position in framebuffer pixels; w is a non-zero projective weight (1 for
// untransformed geometry). The local position is the untransformed point, which the fragment stage
// measures the rounded rectangle against.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/render/render_types.h"

namespace core::render {

struct ShapeVertex {
    float x = 0.0f;
    float y = 0.0f;
    float w = 1.0f;
    float localX = 0.0f;
    float localY = 0.0f;
};
static_assert(sizeof(ShapeVertex) == 20, "shape vertices are uploaded as raw floats");

struct ImageVertex {
    float x = 0.0f;
    float y = 0.0f;
    float w = 1.0f;
    float localX = 0.0f;
    float localY = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
};
static_assert(sizeof(ImageVertex) == 28, "image vertices are uploaded as raw floats");

// Floats per vertex of each program, and the exact float count drawImage needs (one quad).
inline constexpr int kTextFloatsPerVertex = 5;
inline constexpr int kImageFloatsPerVertex = 7;
inline constexpr int kImageQuadFloats = 6 * kImageFloatsPerVertex;  // 42

// One rounded rectangle (or polygon) pass of the shape program.
struct RectDrawCommand {
    std::vector<ShapeVertex> vertices;  // triangles to rasterise
    Color color;                        // fill colour; also the shadow colour of a shadow pass
    bool useGradient = false;
    Color gradientStart;
    Color gradientEnd;
    int gradientDirection = 0;          // 0 = left to right, anything else = top to bottom
    float borderWidth = 0.0f;           // drawn inside the edge; 0 = none
    Color borderColor;
    PixelRect rect;                     // the rounded rectangle, in local pixel coordinates
    float radius = 0.0f;
    float opacity = 1.0f;
    float shadowBlur = 0.0f;
    float shadowOffsetX = 0.0f;         // only read by shadow passes
    float shadowOffsetY = 0.0f;
    float shadowSpread = 0.0f;          // inset shadows only
    float blurAmount = 0.0f;            // backdrop blur radius in pixels; 0 = none
    float backdropOffsetX = 0.0f;       // carried for the caller; the shader does not read it
    float backdropOffsetY = 0.0f;
    bool shadowPass = false;
    bool insetShadowPass = false;
};

// A glyph atlas as its owner keeps it. The owner bumps `revision` whenever the pixels change; the
// backend re-uploads only on a new revision or size.
struct AtlasImage {
    int kind = 0;                  // 0 gray, 1 colour (the backend does not read it)
    int width = 0;
    int height = 0;
    int channels = 0;              // 1 (coverage) or 4 (RGBA)
    std::uint64_t revision = 0;
    const unsigned char* pixels = nullptr;  // rows top to bottom, tightly packed
    // Rows from the top that hold glyphs (0: all rows); rows below are never sampled, so they need not
    // be uploaded.
    int usedRows = 0;
    // Rows above this one stay as they are until the atlas is emptied: glyphs are added only on the
    // shelf that starts here or below it. A context that uploaded once only needs the rows from the
    // settled line it saw then.
    int settledRows = 0;
    std::uint64_t generation = 0;  // changes when the atlas is emptied and created again
};

// Glyph quads of one text run, sampled from either atlas per vertex (`colored` > 0.5: colour atlas).
struct TextDrawBatch {
    const float* vertices = nullptr;  // kTextFloatsPerVertex floats per vertex
    std::size_t floatCount = 0;
    Color color;
    AtlasImage grayAtlas;
    AtlasImage colorAtlas;
};

// One textured quad for drawImage: exactly kImageQuadFloats floats (fewer draw nothing, extra floats
// are ignored), clipped to the rounded rectangle `clip` with `radius`, multiplied by `tint`.
struct ImageDraw {
    const float* vertices = nullptr;
    int floatCount = 0;
    Color tint{1.0f, 1.0f, 1.0f, 1.0f};
    PixelRect clip;
    float radius = 0.0f;
};

}  // namespace core::render
