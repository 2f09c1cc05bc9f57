/*
 * Chooses, for each rect draw command, which specialised shape program draws it. Each variant gets
 * a dense slot number for tables of programs, and the #define text that turns on its paths in the
 * shared shape fragment body. index() and shapeVariantDefines agree case by case.
 */
#include "core/render/opengl/shape_variant.h"

namespace core::render::opengl {

int ShapeVariant::index() const {
    switch (pass) {
        case ShapePass::OuterShadow:
            return 8;
        case ShapePass::InsetShadow:
            return 9;
        case ShapePass::OpaqueMiddle:
            return 10;
        case ShapePass::Fill:
            break;
    }
    // Fill variants pack their flags as bits: border 1, gradient 2, blur 4, giving 0 to 7. For
    // example, border plus blur gives 5. The other three passes take 8, 9 and 10, which makes 11
    // slots.
    return (border ? 1 : 0) | (gradient ? 2 : 0) | (backdropBlur ? 4 : 0);
}

ShapeVariant shapeVariantFor(const RectDrawCommand& c) {
    ShapeVariant v;
    // A shadow command leaves the fill flags false, so two shadow commands of the same kind always
    // give equal variants.
    if (c.shadowPass) {
        v.pass = c.insetShadowPass ? ShapePass::InsetShadow : ShapePass::OuterShadow;
        return v;
    }
    v.border = c.borderWidth > 0.0f;
    v.gradient = c.useGradient;
    v.backdropBlur = c.blurAmount > 0.0f;
    return v;
}

std::string shapeVariantDefines(const ShapeVariant& variant) {
    std::string out;
    switch (variant.pass) {
        case ShapePass::OuterShadow:
            return "#define OUTER_SHADOW\n";
        case ShapePass::InsetShadow:
            return "#define INSET_SHADOW\n";
        case ShapePass::OpaqueMiddle:
            return "#define OPAQUE_MIDDLE\n";
        case ShapePass::Fill:
            break;
    }
    // Every fill variant gets this line even without flags, so a variant's define text is never
    // empty.
    out += "#define FILL\n";
    if (variant.border) out += "#define BORDER\n";
    if (variant.gradient) out += "#define GRADIENT\n";
    if (variant.backdropBlur) out += "#define BACKDROP_BLUR\n";
    return out;
}

}  // namespace core::render::opengl
