/*
 * Keeps the shape and text GL objects of each OpenGL context in two maps keyed by the GLFW window
 * whose context is current. The two ForCurrentContext accessors create an empty entry on first
 * use, while the find functions only look one up. releaseCurrentContextResources deletes the GL
 * objects of whichever context is current, so the GL calls act on the context that owns them.
 */
#include "core/render/opengl/context_resources.h"

#include <glad/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <unordered_map>

namespace core::render::opengl {

// The order must match the ShapeUniform enum, because each name is looked up into the slot of the
// same index; a swapped pair would bind the wrong location.
const std::array<const char*, kShapeUniformCount> kShapeUniformNames{
    "uWindowSize",   "uFillColor",    "uGradientStart",     "uGradientEnd",     "uBorderColor",
    "uShadowColor",  "uRect",         "uRadius",            "uBorderWidth",     "uOpacity",
    "uShadowBlur",   "uBlurAmount",   "uBackdropRect",      "uGradientDirection", "uShadowOffset",
    "uShadowSpread", "uBackdrop"};

namespace {

// A function-local static, so the map is built on its first call and not during static
// initialisation.
std::unordered_map<GLFWwindow*, ShapeResources>& shapeMap() {
    static std::unordered_map<GLFWwindow*, ShapeResources> map;
    return map;
}

std::unordered_map<GLFWwindow*, TextResources>& textMap() {
    static std::unordered_map<GLFWwindow*, TextResources> map;
    return map;
}

// Zeroes the name even when nothing was deleted, so releasing the same entry again deletes
// nothing.
void deleteTexture(unsigned int& name) {
    if (name != 0) glDeleteTextures(1, &name);
    name = 0;
}

}  // namespace

ShapeResources* shapeResourcesForCurrentContext() {
    GLFWwindow* context = glfwGetCurrentContext();
    if (context == nullptr) return nullptr;
    // operator[] inserts a zeroed entry the first time a context asks. The pointer stays valid
    // across rehashes, because unordered_map does not move its elements.
    return &shapeMap()[context];
}

TextResources* textResourcesForCurrentContext() {
    GLFWwindow* context = glfwGetCurrentContext();
    if (context == nullptr) return nullptr;
    return &textMap()[context];
}

const ShapeResources* findShapeResources(GLFWwindow* context) {
    auto it = shapeMap().find(context);
    return it == shapeMap().end() ? nullptr : &it->second;
}

const TextResources* findTextResources(GLFWwindow* context) {
    auto it = textMap().find(context);
    return it == textMap().end() ? nullptr : &it->second;
}

void releaseCurrentContextResources() {
    GLFWwindow* context = glfwGetCurrentContext();
    if (context == nullptr) return;

    if (auto it = shapeMap().find(context); it != shapeMap().end()) {
        ShapeResources& shape = it->second;
        // Variants never drawn still hold 0 and are skipped.
        for (ShapeProgram& p : shape.programs) {
            if (p.program != 0) glDeleteProgram(p.program);
        }
        if (shape.vertexBuffer != 0) glDeleteBuffers(1, &shape.vertexBuffer);
        if (shape.vertexArray != 0) glDeleteVertexArrays(1, &shape.vertexArray);
        if (shape.blurFramebuffer != 0) glDeleteFramebuffers(1, &shape.blurFramebuffer);
        deleteTexture(shape.blurTexture);
        // Reset rather than erased, so a window handle that is reused finds zero names and -1
        // uniform locations, and earlier pointers to this entry still point at a live object.
        shape = ShapeResources{};
    }

    if (auto it = textMap().find(context); it != textMap().end()) {
        TextResources& text = it->second;
        if (text.program != 0) glDeleteProgram(text.program);
        if (text.vertexBuffer != 0) glDeleteBuffers(1, &text.vertexBuffer);
        if (text.vertexArray != 0) glDeleteVertexArrays(1, &text.vertexArray);
        deleteTexture(text.gray.texture);
        deleteTexture(text.color.texture);
        // Erasing invalidates any TextResources pointer held for this context; the next
        // textResourcesForCurrentContext call creates a fresh entry.
        textMap().erase(it);
    }
}

}  // namespace core::render::opengl
