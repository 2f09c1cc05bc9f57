// Image drawing: one textured quad per call, clipped to a rounded rectangle and tinted. The image
// program belongs to the backend and reuses one preallocated 6-vertex buffer.
#include <glad/gl.h>

#include <algorithm>
#include <cstddef>

#include "core/render/opengl/gl_program.h"
#include "core/render/opengl/opengl_render_backend.h"
#include "core/render/opengl/shader_sources.h"

namespace core::render::opengl {

// Deletes only the names that exist, then zeroes them and sets every uniform location to -1, so
// ensureImageProgram sees the program as absent.
void OpenGLRenderBackend::deleteImageProgram() {
    if (imageProgram_ != 0) glDeleteProgram(imageProgram_);
    if (imageVertexBuffer_ != 0) glDeleteBuffers(1, &imageVertexBuffer_);
    if (imageVertexArray_ != 0) glDeleteVertexArrays(1, &imageVertexArray_);
    imageProgram_ = 0;
    imageVertexBuffer_ = 0;
    imageVertexArray_ = 0;
    uImageWindowSize_ = uImageTexture_ = uImageTint_ = uImageRect_ = uImageRadius_ = -1;
}

bool OpenGLRenderBackend::ensureImageProgram() {
    // A partial set, such as a vertex array without a program, is torn down and rebuilt whole.
    if (imageProgram_ != 0 && imageVertexArray_ != 0 && imageVertexBuffer_ != 0) return true;
    deleteImageProgram();
    // Deleting the program or buffers may remove names the cache still holds, and the binds below
    // go straight to GL, so every cached value is made unknown first.
    cache_.invalidate();
    const GLuint program = buildProgram(shaders::kImageVertex, shaders::kImageFragment);
    if (program == 0) return false;
    imageProgram_ = program;
    uImageWindowSize_ = glGetUniformLocation(program, "uWindowSize");
    uImageTexture_ = glGetUniformLocation(program, "uTexture");
    uImageTint_ = glGetUniformLocation(program, "uTint");
    uImageRect_ = glGetUniformLocation(program, "uRect");
    uImageRadius_ = glGetUniformLocation(program, "uRadius");
    glGenVertexArrays(1, &imageVertexArray_);
    glGenBuffers(1, &imageVertexBuffer_);
    // On this failure deleteImageProgram also deletes the program just built, so nothing is left
    // half-made.
    if (imageVertexArray_ == 0 || imageVertexBuffer_ == 0) {
        deleteImageProgram();
        return false;
    }
    glBindVertexArray(imageVertexArray_);
    glBindBuffer(GL_ARRAY_BUFFER, imageVertexBuffer_);
    // Storage for one quad is allocated once with no data; drawImage overwrites it with
    // glBufferSubData on each call.
    glBufferData(GL_ARRAY_BUFFER, kImageQuadFloats * sizeof(float), nullptr, GL_DYNAMIC_DRAW);
    constexpr GLsizei stride = sizeof(ImageVertex);
    // Attribute 0 takes three floats from x, attribute 1 two from localX and attribute 2 two from
    // u, all with the ImageVertex stride.
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(ImageVertex, x)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(ImageVertex, localX)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(ImageVertex, u)));
    return true;
}

void OpenGLRenderBackend::drawImage(const TextureHandle* texture, const ImageDraw& image, int framebufferWidth,
                                    int framebufferHeight) {
    // Tints with alpha at most 0.001, vertex arrays shorter than one quad and empty framebuffers
    // draw nothing, so none of them reaches ensureImageProgram.
    if (!initialized_ || texture == nullptr || texture->id == 0 || image.vertices == nullptr ||
        image.floatCount < kImageQuadFloats || image.tint.a <= 0.001f || framebufferWidth < 1 ||
        framebufferHeight < 1) {
        return;
    }
    if (!ensureImageProgram()) return;
    cache_.enableStraightAlphaBlend();
    cache_.useProgram(imageProgram_);
    glUniform2f(uImageWindowSize_, static_cast<float>(std::max(framebufferWidth, 1)),
                static_cast<float>(std::max(framebufferHeight, 1)));
    glUniform4f(uImageTint_, image.tint.r, image.tint.g, image.tint.b, image.tint.a);
    glUniform4f(uImageRect_, image.clip.x, image.clip.y, image.clip.w, image.clip.h);
    glUniform1f(uImageRadius_, image.radius);
    // The sampler reads texture unit 0, which activeTexture(0) selects before the bind below.
    glUniform1i(uImageTexture_, 0);
    cache_.bindVertexArray(imageVertexArray_);
    cache_.bindArrayBuffer(imageVertexBuffer_);
    // The buffer holds exactly one quad; more floats than that would write past it.
    glBufferSubData(GL_ARRAY_BUFFER, 0, kImageQuadFloats * sizeof(float), image.vertices);
    cache_.activeTexture(0);
    cache_.bindTexture2D(texture->id);
    glDrawArrays(GL_TRIANGLES, 0, kImageQuadFloats / kImageFloatsPerVertex);
    // The counter reads positions from the first two floats of each vertex, so it measures the
    // same quad the draw used.
    if (counting_) {
        countDraw(CountedDraw::Image, image.vertices, kImageQuadFloats / kImageFloatsPerVertex, kImageFloatsPerVertex,
                  framebufferWidth, framebufferHeight);
    }
}

}  // namespace core::render::opengl
