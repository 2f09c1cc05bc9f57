// Shape drawing: drawRects and the backdrop capture that feeds its frosted-glass blur.
#include <glad/gl.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "core/render/opengl/context_resources.h"
#include "core/render/opengl/gl_program.h"
#include "core/render/opengl/opengl_render_backend.h"
#include "core/render/opengl/shader_sources.h"
#include "core/render/opengl/shape_variant.h"

namespace core::render::opengl {

namespace {

// The vertex array and buffer all variants share; false (and both 0) when they cannot be made.
bool ensureShapeVertexObjects(ShapeResources& res) {
    if (res.vertexObjectsComplete()) return true;
    if (res.vertexBuffer != 0) glDeleteBuffers(1, &res.vertexBuffer);
    if (res.vertexArray != 0) glDeleteVertexArrays(1, &res.vertexArray);
    res.vertexArray = res.vertexBuffer = 0;
    glGenVertexArrays(1, &res.vertexArray);
    glGenBuffers(1, &res.vertexBuffer);
    if (res.vertexArray == 0 || res.vertexBuffer == 0) {
        if (res.vertexBuffer != 0) glDeleteBuffers(1, &res.vertexBuffer);
        if (res.vertexArray != 0) glDeleteVertexArrays(1, &res.vertexArray);
        res.vertexArray = res.vertexBuffer = 0;
        return false;
    }
    glBindVertexArray(res.vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, res.vertexBuffer);
    constexpr GLsizei stride = sizeof(ShapeVertex);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(ShapeVertex, x)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(ShapeVertex, localX)));
    return true;
}

// Compiles `variant` and looks up its uniforms; on failure the slot stays empty (retried next draw).
bool buildShapeProgram(ShapeProgram& slot, const ShapeVariant& variant) {
    const std::string fragment = "#version 330 core\n" + shapeVariantDefines(variant) + shaders::kShapeFragmentBody;
    const GLuint program = buildProgram(shaders::kShapeVertex, fragment.c_str());
    slot = ShapeProgram{};
    if (program == 0) return false;
    slot.program = program;
    for (int i = 0; i < kShapeUniformCount; ++i) {
        slot.uniforms[static_cast<std::size_t>(i)] = glGetUniformLocation(program, kShapeUniformNames[static_cast<std::size_t>(i)]);
    }
    return true;
}

// (Re)specifies the blur texture at exactly width x height, creating it when missing.
void ensureBlurTexture(ShapeResources& res, int width, int height) {
    if (res.blurTexture != 0 && res.blurTextureWidth == width && res.blurTextureHeight == height) return;
    if (res.blurTexture == 0) glGenTextures(1, &res.blurTexture);
    if (res.blurTexture == 0) return;
    glBindTexture(GL_TEXTURE_2D, res.blurTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    res.blurTextureWidth = width;
    res.blurTextureHeight = height;
}

bool commandVisible(const RectDrawCommand& c) {
    if (c.opacity <= 0.001f) return false;
    const float colorAlpha = (c.useGradient && !c.shadowPass) ? std::max(c.gradientStart.a, c.gradientEnd.a) : c.color.a;
    if (colorAlpha > 0.001f) return true;
    if (c.shadowPass) return false;
    if (c.borderWidth > 0.001f && c.borderColor.a > 0.001f) return true;
    return c.blurAmount > 0.001f;
}

// Below this many pixels a fill's middle is not worth a draw of its own.
constexpr float kMinimumOpaqueMiddle = 4096.0f;

// The middle of an opaque fill drawn without transform, where it paints its colour with alpha
// exactly 1: there the signed distance is at most -(r + 3 + border), past the anti-aliasing width
// (at most sqrt 2 without a transform) and the border's band, so the shader's result is the fill
// colour itself. Empty when there is none worth drawing apart.
PixelRect opaqueMiddle(const RectDrawCommand& c, const ShapeVariant& v, PixelRect& quad) {
    if (v.pass != ShapePass::Fill || v.gradient || v.backdropBlur) return {};
    if (c.opacity < 1.0f || c.color.a < 1.0f || c.vertices.size() != 6) return {};
    for (const ShapeVertex& vertex : c.vertices) {
        if (vertex.x != vertex.localX || vertex.y != vertex.localY || vertex.w != 1.0f) return {};
    }
    // Only an axis-aligned rectangle as rectangles are emitted (TL, TR, BR, TL, BR, BL); any other
    // six vertices (a polygon's two triangles) cover less than their bounds.
    const std::vector<ShapeVertex>& q = c.vertices;
    const float x0 = q[0].x, y0 = q[0].y, x1 = q[2].x, y1 = q[2].y;
    if (!(x1 > x0) || !(y1 > y0) || q[1].x != x1 || q[1].y != y0 || q[3].x != x0 || q[3].y != y0 || q[4].x != x1 ||
        q[4].y != y1 || q[5].x != x0 || q[5].y != y1) {
        return {};
    }
    quad = {x0, y0, x1 - x0, y1 - y0};
    const float inset = std::max(c.radius, 0.0f) + 3.0f + (v.border ? c.borderWidth : 0.0f);
    const float mx0 = std::max(c.rect.x + inset, x0), my0 = std::max(c.rect.y + inset, y0);
    const float mx1 = std::min(c.rect.x + c.rect.w - inset, x1), my1 = std::min(c.rect.y + c.rect.h - inset, y1);
    if (!(mx1 > mx0) || !(my1 > my0) || (mx1 - mx0) * (my1 - my0) < kMinimumOpaqueMiddle) return {};
    return {mx0, my0, mx1 - mx0, my1 - my0};
}

void appendQuad(std::vector<ShapeVertex>& out, float x0, float y0, float x1, float y1) {
    if (!(x1 > x0) || !(y1 > y0)) return;
    const ShapeVertex tl{x0, y0, 1, x0, y0}, tr{x1, y0, 1, x1, y0}, br{x1, y1, 1, x1, y1}, bl{x0, y1, 1, x0, y1};
    out.insert(out.end(), {tl, tr, br, tl, br, bl});
}

// `quad` without `middle` (which it contains), as up to four bands, then `middle` as the last six
// vertices. Shared edges are axis-aligned and exact, so no pixel is drawn twice or missed.
void splitAroundMiddle(std::vector<ShapeVertex>& out, const PixelRect& quad, const PixelRect& middle) {
    out.clear();
    const float qx1 = quad.x + quad.w, qy1 = quad.y + quad.h;
    const float mx1 = middle.x + middle.w, my1 = middle.y + middle.h;
    appendQuad(out, quad.x, quad.y, qx1, middle.y);
    appendQuad(out, quad.x, my1, qx1, qy1);
    appendQuad(out, quad.x, middle.y, middle.x, my1);
    appendQuad(out, mx1, middle.y, qx1, my1);
    appendQuad(out, middle.x, middle.y, mx1, my1);
}

void setColor(GLint location, const Color& c) { glUniform4f(location, c.r, c.g, c.b, c.a); }

}  // namespace

void OpenGLRenderBackend::captureBackdrop(const PixelRect& rect, float blur, int framebufferWidth, int framebufferHeight) {
    if (!initialized_ || blur <= 0.0f || framebufferWidth < 1 || framebufferHeight < 1) return;
    ShapeResources* res = shapeResourcesForCurrentContext();
    if (res == nullptr) return;

    const int W = std::max(framebufferWidth, 1);
    const int H = std::max(framebufferHeight, 1);
    // Pass 1: the region under the rectangle grown by the blur radius, at least one pixel, in
    // top-left coordinates.
    const int x0 = std::clamp(static_cast<int>(std::floor(rect.x - blur)), 0, W - 1);
    const int y0 = std::clamp(static_cast<int>(std::floor(rect.y - blur)), 0, H - 1);
    const int x1 = std::clamp(static_cast<int>(std::ceil(rect.x + rect.w + blur)), x0 + 1, W);
    const int y1 = std::clamp(static_cast<int>(std::ceil(rect.y + rect.h + blur)), y0 + 1, H);
    const int rw = x1 - x0;
    const int rh = y1 - y0;
    const int hw = std::max(1, static_cast<int>(std::ceil(rw * 0.5)));
    const int hh = std::max(1, static_cast<int>(std::ceil(rh * 0.5)));

    // Pass 2: save what the copy disturbs.
    GLint savedDraw = 0;
    GLint savedRead = 0;
    GLint savedTexture = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &savedDraw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &savedRead);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &savedTexture);
    const bool scissorWasOn = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;

    ensureBlurTexture(*res, hw, hh);
    res->backdropX = x0;
    res->backdropY = H - y1;
    res->backdropWidth = rw;
    res->backdropHeight = rh;
    if (res->blurFramebuffer == 0) glGenFramebuffers(1, &res->blurFramebuffer);

    // Pass 3: copy the region at half size from whatever is being drawn into (canvas or screen).
    if (res->blurTexture != 0 && res->blurFramebuffer != 0) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(savedDraw));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, res->blurFramebuffer);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, res->blurTexture, 0);
        if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
            glDisable(GL_SCISSOR_TEST);
            glBlitFramebuffer(x0, H - y1, x1, H - y0, 0, 0, hw, hh, GL_COLOR_BUFFER_BIT, GL_LINEAR);
            if (scissorWasOn) glEnable(GL_SCISSOR_TEST);
        }
    }

    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(savedDraw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(savedRead));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(savedTexture));
    cache_.invalidate();
}

void OpenGLRenderBackend::drawRects(const RectDrawCommand& command, int framebufferWidth, int framebufferHeight) {
    if (!initialized_ || command.vertices.empty() || framebufferWidth < 1 || framebufferHeight < 1) return;
    if (!commandVisible(command)) return;
    ShapeResources* res = shapeResourcesForCurrentContext();
    if (res == nullptr) return;
    const ShapeVariant variant = shapeVariantFor(command);
    ShapeProgram& slot = res->programs[static_cast<std::size_t>(variant.index())];
    PixelRect quad;
    const PixelRect middle = opaqueMiddle(command, variant, quad);
    ShapeProgram* middleSlot = nullptr;
    if (middle.w > 0.0f) {
        middleSlot = &res->programs[static_cast<std::size_t>(ShapeVariant{ShapePass::OpaqueMiddle}.index())];
    }
    const bool missing = slot.program == 0 || (middleSlot != nullptr && middleSlot->program == 0);
    if (missing || !res->vertexObjectsComplete()) {
        bool built = ensureShapeVertexObjects(*res) && (slot.program != 0 || buildShapeProgram(slot, variant));
        // Without the middle's program the fill is drawn whole.
        if (built && middleSlot != nullptr && middleSlot->program == 0 &&
            !buildShapeProgram(*middleSlot, ShapeVariant{ShapePass::OpaqueMiddle})) {
            middleSlot = nullptr;
        }
        cache_.invalidate();
        if (!built) return;
    }

    cache_.enableStraightAlphaBlend();
    cache_.useProgram(slot.program);
    const auto& u = slot.uniforms;
    const bool shadow = command.shadowPass;
    glUniform2f(u[kUWindowSize], static_cast<float>(framebufferWidth), static_cast<float>(framebufferHeight));
    glUniform4f(u[kURect], command.rect.x, command.rect.y, command.rect.w, command.rect.h);
    glUniform1f(u[kURadius], command.radius);
    glUniform1f(u[kUOpacity], command.opacity);
    if (shadow) {
        setColor(u[kUShadowColor], command.color);
        glUniform1f(u[kUShadowBlur], command.shadowBlur);
        glUniform2f(u[kUShadowOffset], command.shadowOffsetX, command.shadowOffsetY);
        glUniform1f(u[kUShadowSpread], command.shadowSpread);
    } else {
        setColor(u[kUFillColor], command.color);
        if (variant.gradient) {
            setColor(u[kUGradientStart], command.gradientStart);
            setColor(u[kUGradientEnd], command.gradientEnd);
            glUniform1i(u[kUGradientDirection], command.gradientDirection);
        }
        if (variant.border) {
            setColor(u[kUBorderColor], command.borderColor);
            glUniform1f(u[kUBorderWidth], command.borderWidth);
        }
    }

    if (variant.backdropBlur) {
        glUniform1f(u[kUBlurAmount], command.blurAmount);
        glUniform4f(u[kUBackdropRect], static_cast<float>(res->backdropX), static_cast<float>(res->backdropY),
                    static_cast<float>(std::max(res->backdropWidth, 1)),
                    static_cast<float>(std::max(res->backdropHeight, 1)));
        glUniform1i(u[kUBackdrop], 0);
        // The sampler must always have a texture, even before the first capture.
        if (res->blurTexture == 0) {
            ensureBlurTexture(*res, 1, 1);
            cache_.invalidate();
            cache_.enableStraightAlphaBlend();
            cache_.useProgram(slot.program);
        }
        cache_.activeTexture(0);
        cache_.bindTexture2D(res->blurTexture);
    }
    cache_.bindVertexArray(res->vertexArray);
    cache_.bindArrayBuffer(res->vertexBuffer);
    const std::vector<ShapeVertex>* vertices = &command.vertices;
    if (middleSlot != nullptr) {
        splitAroundMiddle(splitVertices_, quad, middle);
        vertices = &splitVertices_;
    }
    const auto bytes = static_cast<GLsizeiptr>(vertices->size() * sizeof(ShapeVertex));
    glBufferData(GL_ARRAY_BUFFER, bytes, vertices->data(), GL_DYNAMIC_DRAW);
    const auto edgeCount = static_cast<GLsizei>(vertices->size() - (middleSlot != nullptr ? 6 : 0));
    glDrawArrays(GL_TRIANGLES, 0, edgeCount);
    if (middleSlot != nullptr) {
        // Coverage and alpha are exactly 1 there: blending would reproduce the colour at a cost.
        cache_.setBlend(Toggle::Off);
        cache_.useProgram(middleSlot->program);
        glUniform2f(middleSlot->uniforms[kUWindowSize], static_cast<float>(framebufferWidth),
                    static_cast<float>(framebufferHeight));
        setColor(middleSlot->uniforms[kUFillColor], command.color);
        glDrawArrays(GL_TRIANGLES, edgeCount, 6);
    }
    if (counting_) {
        const CountedDraw kind = variant.backdropBlur                      ? CountedDraw::FrostedFill
                                 : variant.pass == ShapePass::OuterShadow ? CountedDraw::OuterShadow
                                 : variant.pass == ShapePass::InsetShadow ? CountedDraw::InsetShadow
                                                                          : CountedDraw::Fill;
        const std::size_t floats = sizeof(ShapeVertex) / sizeof(float);
        countDraw(kind, &vertices->front().x, static_cast<std::size_t>(edgeCount), floats, framebufferWidth,
                  framebufferHeight);
        if (middleSlot != nullptr) {
            countDraw(CountedDraw::OpaqueMiddle, &vertices->at(static_cast<std::size_t>(edgeCount)).x, 6, floats,
                      framebufferWidth, framebufferHeight);
        }
    }
}

}  // namespace core::render::opengl
