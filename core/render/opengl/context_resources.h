#pragma once
// GL objects of the shape and text programs, kept once per OpenGL context rather than per backend
// (vertex arrays cannot be shared between contexts). Two process-wide maps keyed by the GLFW window
// whose context is current; an entry is created empty the first time it is asked for.
//
// UI thread only: the maps are not locked (their creation is a thread-safe static initialisation).

#include <array>
#include <cstdint>

#include "core/render/opengl/shape_variant.h"

struct GLFWwindow;

namespace core::render::opengl {

// Uniform slots of the shape program, in lookup order.
enum ShapeUniform : int {
    kUWindowSize,
    kUFillColor,
    kUGradientStart,
    kUGradientEnd,
    kUBorderColor,
    kUShadowColor,
    kURect,
    kURadius,
    kUBorderWidth,
    kUOpacity,
    kUShadowBlur,
    kUBlurAmount,
    kUBackdropRect,
    kUGradientDirection,
    kUShadowOffset,
    kUShadowSpread,
    kUBackdrop,
    kShapeUniformCount
};

// The names looked up for each ShapeUniform.
extern const std::array<const char*, kShapeUniformCount> kShapeUniformNames;

// One compiled variant of the shape program and its uniform locations (-1: not used by it).
struct ShapeProgram {
    unsigned int program = 0;
    std::array<int, kShapeUniformCount> uniforms = filledLocations();

private:
    static constexpr std::array<int, kShapeUniformCount> filledLocations() {
        std::array<int, kShapeUniformCount> a{};
        for (int& v : a) v = -1;
        return a;
    }
};

struct ShapeResources {
    unsigned int vertexArray = 0;
    unsigned int vertexBuffer = 0;
    // Indexed by ShapeVariant::index(); each built at its first draw.
    std::array<ShapeProgram, kShapeVariantCount> programs{};
    unsigned int blurTexture = 0;
    unsigned int blurFramebuffer = 0;
    // Last captured backdrop, bottom-left framebuffer coordinates.
    int backdropX = 0;
    int backdropY = 0;
    int backdropWidth = 0;
    int backdropHeight = 0;
    int blurTextureWidth = 0;
    int blurTextureHeight = 0;

    bool vertexObjectsComplete() const { return vertexArray != 0 && vertexBuffer != 0; }
    int builtPrograms() const {
        int n = 0;
        for (const ShapeProgram& p : programs) n += p.program != 0 ? 1 : 0;
        return n;
    }
};

// One atlas as last uploaded to a texture of this context.
struct UploadedAtlas {
    unsigned int texture = 0;
    int width = 0;
    int height = 0;
    int channels = 0;
    std::uint64_t revision = 0;
    std::uint64_t generation = 0;
    int settledRows = 0;        // the atlas's settled rows at the last upload
    int textureRows = 0;        // rows the GL texture has: the atlas's rows in use, rounded up
    std::uint64_t uploads = 0;  // pixel uploads so far (diagnostics and tests)
};

struct TextResources {
    unsigned int vertexArray = 0;
    unsigned int vertexBuffer = 0;
    unsigned int program = 0;
    int uWindowSize = -1;
    int uColor = -1;
    int uGrayAtlas = -1;
    int uColorAtlas = -1;
    int uGrayUvScale = -1;
    int uColorUvScale = -1;
    UploadedAtlas gray;
    UploadedAtlas color;

    bool programComplete() const { return program != 0 && vertexArray != 0 && vertexBuffer != 0; }
};

// The entries of the current context (created on first use). Null when no context is current.
ShapeResources* shapeResourcesForCurrentContext();
TextResources* textResourcesForCurrentContext();

// Read-only lookups that never create an entry (null when absent).
const ShapeResources* findShapeResources(GLFWwindow* context);
const TextResources* findTextResources(GLFWwindow* context);

// Deletes the current context's GL objects. Shape entries stay (reset to empty) so a later window
// that reuses the same handle starts clean; text entries are erased.
void releaseCurrentContextResources();

}  // namespace core::render::opengl
