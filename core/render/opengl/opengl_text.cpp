// Text drawing: glyph quads sampled from the gray coverage atlas or the colour atlas. Atlases are
// uploaded per GL context and only when their revision or size changed.
#include <glad/gl.h>

#include <algorithm>
#include <cstddef>

#include "core/render/opengl/context_resources.h"
#include "core/render/opengl/gl_program.h"
#include "core/render/opengl/gl_vertex_objects.h"
#include "core/render/opengl/opengl_render_backend.h"
#include "core/render/opengl/shader_sources.h"

namespace core::render::opengl {

namespace {

void deleteTextProgramObjects(TextResources& res) {
    deleteProgramObjects(res);
    res.uWindowSize = res.uColor = res.uGrayAtlas = res.uColorAtlas = res.uGrayUvScale = res.uColorUvScale = -1;
}

bool buildTextProgram(TextResources& res) {
    deleteTextProgramObjects(res);
    const GLuint program = buildProgram(shaders::kTextVertex, shaders::kTextFragment);
    if (program == 0) return false;
    res.program = program;
    res.uWindowSize = glGetUniformLocation(program, "uWindowSize");
    res.uColor = glGetUniformLocation(program, "uColor");
    res.uGrayAtlas = glGetUniformLocation(program, "uGrayAtlas");
    res.uColorAtlas = glGetUniformLocation(program, "uColorAtlas");
    res.uGrayUvScale = glGetUniformLocation(program, "uGrayUvScale");
    res.uColorUvScale = glGetUniformLocation(program, "uColorUvScale");
    if (!createVertexObjects(res)) {
        deleteTextProgramObjects(res);
        return false;
    }
    constexpr GLsizei stride = kTextFloatsPerVertex * sizeof(float);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(0));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(2 * sizeof(float)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 1, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(4 * sizeof(float)));
    return true;
}

bool atlasUsable(const AtlasImage& atlas) {
    return atlas.pixels != nullptr && atlas.width > 0 && atlas.height > 0 && atlas.channels > 0;
}

enum class Upload { Failed, Unchanged, Updated, Recreated };

// The texture of an atlas holds its rows in use rounded up to this step (never more than the atlas):
// the 2048-row gray atlas fills a few hundred rows on the first screens, and a software renderer
// allocates and clears every row of a texture.
constexpr int kAtlasTextureRowStep = 256;

int textureRowsFor(int usedRows, int atlasRows) {
    const int rounded = (std::max(usedRows, 1) + kAtlasTextureRowStep - 1) / kAtlasTextureRowStep * kAtlasTextureRowStep;
    return std::min(rounded, atlasRows);
}

// Brings the context's copy of `atlas` up to date. 4-channel atlases are stored RGBA8, all others R8.
Upload uploadAtlas(UploadedAtlas& record, const AtlasImage& atlas) {
    if (!atlasUsable(atlas)) return Upload::Failed;
    const bool rgba = atlas.channels == 4;
    const GLenum format = rgba ? GL_RGBA : GL_RED;
    const int used = atlas.usedRows > 0 ? std::min(atlas.usedRows, atlas.height) : atlas.height;
    // Rows in use beyond the texture's make a taller texture, filled from the top.
    const bool sameShape = record.texture != 0 && record.width == atlas.width && record.height == atlas.height &&
                           record.channels == atlas.channels && used <= record.textureRows;
    if (sameShape && record.revision == atlas.revision) return Upload::Unchanged;

    // Rows above the settled line seen at the last upload of this generation are unchanged.
    const int first = sameShape && record.generation == atlas.generation ? std::min(record.settledRows, used) : 0;
    Upload result = Upload::Updated;
    if (!sameShape) {
        if (record.texture != 0) glDeleteTextures(1, &record.texture);
        record.texture = 0;
        glGenTextures(1, &record.texture);
        if (record.texture == 0) return Upload::Failed;
        result = Upload::Recreated;
    }
    glBindTexture(GL_TEXTURE_2D, record.texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (!sameShape) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Storage only, for the rows in use: uploading all of the 2048-row gray atlas cost a tenth of
        // the first paint in a software renderer.
        record.textureRows = textureRowsFor(used, atlas.height);
        glTexImage2D(GL_TEXTURE_2D, 0, rgba ? GL_RGBA8 : GL_R8, atlas.width, record.textureRows, 0, format,
                     GL_UNSIGNED_BYTE, nullptr);
    }
    if (used > first) {
        const std::size_t rowBytes = static_cast<std::size_t>(atlas.width) * static_cast<std::size_t>(atlas.channels);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first, atlas.width, used - first, format, GL_UNSIGNED_BYTE,
                        atlas.pixels + static_cast<std::size_t>(first) * rowBytes);
    }
    record.width = atlas.width;
    record.height = atlas.height;
    record.channels = atlas.channels;
    record.revision = atlas.revision;
    record.generation = atlas.generation;
    record.settledRows = atlas.settledRows;
    ++record.uploads;
    return result;
}

}  // namespace

void OpenGLRenderBackend::drawText(const TextDrawBatch& batch, int framebufferWidth, int framebufferHeight) {
    if (!initialized_ || batch.vertices == nullptr || batch.floatCount == 0 || framebufferWidth < 1 ||
        framebufferHeight < 1) {
        return;
    }
    const auto vertexCount = static_cast<GLsizei>(batch.floatCount / kTextFloatsPerVertex);
    if (vertexCount == 0) return;
    TextResources* res = textResourcesForCurrentContext();
    if (res == nullptr) return;

    bool stateDisturbed = false;
    if (!res->programComplete()) {
        const bool built = buildTextProgram(*res);
        stateDisturbed = true;
        if (!built) {
            cache_.invalidate();
            return;
        }
    }
    // Any upload binds textures behind the cache's back.
    const Upload gray = uploadAtlas(res->gray, batch.grayAtlas);
    if (gray == Upload::Failed) {
        cache_.invalidate();
        return;
    }
    bool haveColor = false;
    if (atlasUsable(batch.colorAtlas)) {
        const Upload color = uploadAtlas(res->color, batch.colorAtlas);
        haveColor = color != Upload::Failed;
        stateDisturbed = stateDisturbed || color != Upload::Unchanged;
    }
    stateDisturbed = stateDisturbed || gray != Upload::Unchanged;
    if (stateDisturbed) cache_.invalidate();

    cache_.enableStraightAlphaBlend();
    cache_.useProgram(res->program);
    glUniform2f(res->uWindowSize, static_cast<float>(framebufferWidth), static_cast<float>(framebufferHeight));
    glUniform4f(res->uColor, batch.color.r, batch.color.g, batch.color.b, batch.color.a);
    glUniform1i(res->uGrayAtlas, 0);
    glUniform1i(res->uColorAtlas, 1);
    const auto uvScale = [](const UploadedAtlas& uploaded) {
        return uploaded.textureRows > 0 ? static_cast<float>(uploaded.height) / static_cast<float>(uploaded.textureRows)
                                        : 1.0f;
    };
    glUniform2f(res->uGrayUvScale, 1.0f, uvScale(res->gray));
    glUniform2f(res->uColorUvScale, 1.0f, haveColor ? uvScale(res->color) : uvScale(res->gray));
    cache_.activeTexture(0);
    cache_.bindTexture2D(res->gray.texture);
    cache_.activeTexture(1);
    cache_.bindTexture2D(haveColor ? res->color.texture : res->gray.texture);
    cache_.activeTexture(0);
    cache_.bindVertexArray(res->vertexArray);
    cache_.bindArrayBuffer(res->vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(batch.floatCount * sizeof(float)), batch.vertices,
                 GL_DYNAMIC_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, vertexCount);
    if (counting_) {
        countDraw(CountedDraw::Text, batch.vertices, static_cast<std::size_t>(vertexCount), kTextFloatsPerVertex,
                  framebufferWidth, framebufferHeight);
    }
}

}  // namespace core::render::opengl
