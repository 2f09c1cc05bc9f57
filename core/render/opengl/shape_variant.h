#pragma once
// Which specialised shape program draws a command. The shape fragment source is compiled once per
// variant with #define lines switching its code paths, so a plain fill never runs the blur loop or
// the shadow code: a software rasteriser evaluates much of an uber-shader's unused paths per pixel.

#include <string>

#include "core/render/draw_records.h"

namespace core::render::opengl {

// OpaqueMiddle is never chosen for a command: the backend draws the middle of an opaque fill with it,
// one colour and blending off, and the fill's own variant shades only the edges around it.
enum class ShapePass { Fill, OuterShadow, InsetShadow, OpaqueMiddle };

struct ShapeVariant {
    ShapePass pass = ShapePass::Fill;
    // Fill passes only (shadow passes never read them).
    bool border = false;
    bool gradient = false;
    bool backdropBlur = false;

    // Dense index 0 .. kShapeVariantCount - 1.
    int index() const;
    friend bool operator==(const ShapeVariant&, const ShapeVariant&) = default;
};

inline constexpr int kShapeVariantCount = 11;

// The variant that draws `c` exactly as the general program would: a border mixes in its colour
// whenever its width is positive (even a transparent colour changes the pixel), a gradient whenever
// it is asked for, the backdrop blur whenever its radius is positive.
ShapeVariant shapeVariantFor(const RectDrawCommand& c);

// The #define lines (one per line, newline-terminated) that select `variant`'s paths.
std::string shapeVariantDefines(const ShapeVariant& variant);

}  // namespace core::render::opengl
