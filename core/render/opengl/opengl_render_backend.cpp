/*
 * Runs the backend's frame cycle on a GLFW window. initialize makes the context current and loads
 * GL entry points once per process, and beginFrame sets the viewport. Drawing goes into a retained
 * canvas framebuffer, which blitCanvasToScreen copies to the screen before present swaps buffers.
 * Calls that create, change or delete textures or the canvas, or that switch context, invalidate
 * the GlStateCache so that later cached setters reach GL. When counting is on, clears, blits and
 * draws add to per-kind counters, clipped by the scissor box last set through setScissor.
 */
#include "core/render/opengl/opengl_render_backend.h"

#include <glad/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/render/opengl/context_resources.h"

namespace core::render::opengl {

namespace {

// GL entry points are process-wide; a failed load is retried by the next initialize.
std::atomic<bool> gGlLoaded{false};

// gladLoadGL resolves through glfwGetProcAddress, which needs a current context, so callers make
// the window current first.
bool loadGlOnce() {
    if (gGlLoaded.load()) return true;
    if (gladLoadGL(glfwGetProcAddress) == 0) return false;
    gGlLoaded.store(true);
    return true;
}

void setLinearClampParameters() {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

}  // namespace

const char* countedDrawName(CountedDraw kind) {
    switch (kind) {
        case CountedDraw::Fill: return "fill";
        case CountedDraw::OpaqueMiddle: return "opaque middle";
        case CountedDraw::FrostedFill: return "frosted fill";
        case CountedDraw::OuterShadow: return "outer shadow";
        case CountedDraw::InsetShadow: return "inset shadow";
        case CountedDraw::Text: return "text";
        case CountedDraw::Image: return "image";
        case CountedDraw::Clear: return "clear";
        case CountedDraw::Blit: return "canvas copy";
        case CountedDraw::Count: break;
    }
    return "?";
}

DrawCounters OpenGLRenderBackend::takeDrawCounters() {
    const DrawCounters out = counters_;
    counters_ = DrawCounters{};
    return out;
}

void OpenGLRenderBackend::countArea(CountedDraw kind, int width, int height) {
    const auto k = static_cast<std::size_t>(kind);
    ++counters_.draws[k];
    // Clips to the scissor box in top-left space. For example, width 800 with scissorX_ 100 and
    // scissorW_ 200 gives min(800, 300) - 100 = 200; a box starting at x -50 gives min(800, 150) -
    // 0 = 150.
    if (scissorOn_) {
        width = std::min(width, scissorX_ + scissorW_) - std::max(0, scissorX_);
        height = std::min(height, scissorY_ + scissorH_) - std::max(0, scissorY_);
    }
    counters_.pixels[k] += static_cast<std::uint64_t>(std::max(width, 0)) * static_cast<std::uint64_t>(std::max(height, 0));
}

void OpenGLRenderBackend::countDraw(CountedDraw kind, const float* vertices, std::size_t vertexCount,
                                    std::size_t floatsPerVertex, int framebufferWidth, int framebufferHeight) {
    const auto k = static_cast<std::size_t>(kind);
    ++counters_.draws[k];
    double x0 = 0, y0 = 0, x1 = framebufferWidth, y1 = framebufferHeight;
    if (scissorOn_) {
        x0 = std::max(x0, static_cast<double>(scissorX_));
        y0 = std::max(y0, static_cast<double>(scissorY_));
        x1 = std::min(x1, static_cast<double>(scissorX_ + scissorW_));
        y1 = std::min(y1, static_cast<double>(scissorY_ + scissorH_));
    }
    double pixels = 0;
    for (std::size_t first = 0; first < vertexCount;) {
        // Vertices are taken six at a time as quads while six remain, then three at a time as
        // triangles. Nine vertices give one quad and one triangle; four give one triangle, and the
        // break below drops the last vertex.
        const std::size_t n = vertexCount - first >= 6 ? 6 : 3;
        if (first + n > vertexCount) break;
        double bx0 = 1e30, by0 = 1e30, bx1 = -1e30, by1 = -1e30;
        for (std::size_t i = first; i < first + n; ++i) {
            const float* v = vertices + i * floatsPerVertex;
            bx0 = std::min(bx0, static_cast<double>(v[0]));
            by0 = std::min(by0, static_cast<double>(v[1]));
            bx1 = std::max(bx1, static_cast<double>(v[0]));
            by1 = std::max(by1, static_cast<double>(v[1]));
        }
        const double w = std::min(bx1, x1) - std::max(bx0, x0);
        const double h = std::min(by1, y1) - std::max(by0, y0);
        // Each group's bounding box is clipped to the framebuffer and scissor. A quad from (0,0)
        // to (10,20) adds 200, and a triangle with the same box adds 100.
        if (w > 0 && h > 0) pixels += w * h * (n == 6 ? 1.0 : 0.5);
        first += n;
    }
    counters_.pixels[k] += static_cast<std::uint64_t>(pixels);
}

void forgetGlEntryPoints() { gGlLoaded.store(false); }

// GLFW applies these hints only to windows created afterwards, so this must run before window
// creation.
void requestContextHints() {
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_RED_BITS, 8);
    glfwWindowHint(GLFW_GREEN_BITS, 8);
    glfwWindowHint(GLFW_BLUE_BITS, 8);
    glfwWindowHint(GLFW_ALPHA_BITS, 8);
    // Nothing is depth-tested and every frame is drawn into its own canvas: a depth buffer would only
    // take memory (2.6 MB at 1440 x 900).
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    glfwWindowHint(GLFW_SAMPLES, 0);
}

OpenGLRenderBackend::OpenGLRenderBackend(GLFWwindow* window, void* hostData) : window_(window), hostData_(hostData) {}

OpenGLRenderBackend::~OpenGLRenderBackend() {
    if (!initialized_) return;
    // Deletions must run on this window's context. initialized_ is cleared only afterwards because
    // releaseCanvas issues its GL deletes only while it is true.
    makeCurrent();
    releaseCanvas();
    releaseCurrentContextResources();
    deleteImageProgram();
    initialized_ = false;
}

bool OpenGLRenderBackend::initialize() {
    if (window_ == nullptr) return false;
    initializedWindow_ = window_;
    glfwMakeContextCurrent(window_);
    cache_.invalidate();
    // Frame pacing belongs to the window host; vertical sync would stall every present.
    glfwSwapInterval(0);
    // If loading fails, initialized_ stays false, so every GL-using method returns early, yet the
    // window's context stays current.
    if (!loadGlOnce()) return false;
    initialized_ = true;
    return true;
}

bool OpenGLRenderBackend::isReady() { return initialized_ && window_ != nullptr; }

void OpenGLRenderBackend::makeCurrent() {
    if (window_ == nullptr) return;
    glfwMakeContextCurrent(window_);
    // Another context may have been current, and the cache describes only what this backend last
    // set, so its values are discarded.
    cache_.invalidate();
}

void OpenGLRenderBackend::beginFrame(const FrameInfo& frame) {
    // The context switch happens before the initialized_ check, so it takes place even when
    // initialization failed.
    makeCurrent();
    if (!initialized_) return;
    glViewport(0, 0, frame.framebufferWidth, frame.framebufferHeight);
}

void OpenGLRenderBackend::present() {
    if (window_ != nullptr) glfwSwapBuffers(window_);
}

bool OpenGLRenderBackend::ensureCanvas(int width, int height) {
    // Cleared on every call, so canvasRecreated() reports only whether the latest call made a new
    // canvas.
    canvasRecreated_ = false;
    if (!initialized_) return false;
    // Sizes below 1 are raised to 1, so a 0 x 0 request makes or keeps a 1 x 1 canvas.
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (canvasFramebuffer_ != 0 && canvasWidth_ == width && canvasHeight_ == height) return true;

    // Both bindings are saved because the completeness check binds GL_FRAMEBUFFER, which replaces
    // the draw and read bindings together.
    GLint previousDraw = 0;
    GLint previousRead = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousDraw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
    const GLuint oldFramebuffer = canvasFramebuffer_;
    releaseCanvas();

    bool complete = false;
    glGenTextures(1, &canvasTexture_);
    glGenFramebuffers(1, &canvasFramebuffer_);
    if (canvasTexture_ != 0 && canvasFramebuffer_ != 0) {
        glBindTexture(GL_TEXTURE_2D, canvasTexture_);
        setLinearClampParameters();
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, canvasFramebuffer_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, canvasTexture_, 0);
        complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }

    // Restore what was bound, except the canvas just replaced (its name is gone).
    const auto restorable = [&](GLint name) {
        // If draw was bound to the old canvas and read to 0, both are restored to 0. Any other
        // framebuffer is rebound as it was found.
        return static_cast<GLuint>(name) == oldFramebuffer ? 0u : static_cast<GLuint>(name);
    };
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, restorable(previousDraw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, restorable(previousRead));

    if (!complete) {
        releaseCanvas();
        return false;
    }
    canvasWidth_ = width;
    canvasHeight_ = height;
    canvasRecreated_ = true;
    // The texture binds above went straight to GL after releaseCanvas had already invalidated the
    // cache.
    cache_.invalidate();
    return true;
}

void OpenGLRenderBackend::releaseCanvas() {
    if (initialized_) {
        if (canvasTexture_ != 0) glDeleteTextures(1, &canvasTexture_);
        if (canvasFramebuffer_ != 0) glDeleteFramebuffers(1, &canvasFramebuffer_);
    }
    canvasTexture_ = 0;
    canvasFramebuffer_ = 0;
    canvasWidth_ = 0;
    canvasHeight_ = 0;
    // A deleted name can be handed out again by glGen calls, so any cached binding of it must be
    // forgotten.
    cache_.invalidate();
}

void OpenGLRenderBackend::bindCanvas(int width, int height) {
    if (!initialized_) return;
    // With no canvas the name is 0, which binds the default framebuffer. The viewport takes the
    // given size, not the canvas's.
    glBindFramebuffer(GL_FRAMEBUFFER, canvasFramebuffer_);
    glViewport(0, 0, width, height);
}

void OpenGLRenderBackend::bindScreen() {
    if (!initialized_) return;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void OpenGLRenderBackend::blitCanvasToScreen(int width, int height) {
    if (!initialized_) return;
    // glBlitFramebuffer is clipped by the scissor test, so the test is turned off through
    // setScissor, which also clears scissorOn_ for the counters.
    setScissor(ScissorMode::Off, {}, 0);
    if (canvasFramebuffer_ == 0) return;  // nothing to copy; never blit the screen onto itself
    glBindFramebuffer(GL_READ_FRAMEBUFFER, canvasFramebuffer_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // This is a one-to-one copy of the same rectangle, so nearest filtering copies the pixels
    // unchanged.
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Binding GL_FRAMEBUFFER to 0 leaves both the draw and the read binding on the screen.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (counting_) countArea(CountedDraw::Blit, width, height);
}

void OpenGLRenderBackend::clear(const Color& color) {
    if (!initialized_) return;
    glClearColor(color.r, color.g, color.b, color.a);
    // The clear obeys the scissor test when it is on. The count takes the current viewport size,
    // and countArea clips it to the scissor box.
    glClear(GL_COLOR_BUFFER_BIT);
    if (counting_) {
        GLint viewport[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_VIEWPORT, viewport);
        countArea(CountedDraw::Clear, viewport[2], viewport[3]);
    }
}

void OpenGLRenderBackend::setScissor(ScissorMode mode, const PixelRect& rect, int framebufferHeight) {
    if (!initialized_) return;
    // Turning the test off keeps the cached box, so re-enabling with the same box issues no
    // glScissor.
    if (mode == ScissorMode::Off) {
        cache_.setScissorTest(Toggle::Off);
        scissorOn_ = false;
        return;
    }
    // The top-left rect is widened outwards to whole pixels and then flipped to GL's bottom-left
    // origin. For example, height 600 with rect y 10.5 and h 20 gives top 10, bottom 31, y 569 and
    // height 21.
    const double left = std::floor(static_cast<double>(rect.x));
    const double top = std::floor(static_cast<double>(rect.y));
    const double bottom = std::ceil(static_cast<double>(rect.y) + rect.h);  // in top-left space
    const double right = std::ceil(static_cast<double>(rect.x) + rect.w);
    const int x = static_cast<int>(left);
    // Only y is clamped at 0; x may stay negative, and width and height are each at least 1.
    const int y = static_cast<int>(std::max(0.0, std::floor(framebufferHeight - bottom)));
    const int width = static_cast<int>(std::max(1.0, right - left));
    const int height = static_cast<int>(std::max(1.0, bottom - top));
    cache_.setScissorTest(Toggle::On);
    cache_.setScissorBox(x, y, width, height);
    scissorOn_ = true;
    scissorX_ = x;
    // The value is stored back in top-left space for the counters: 600 - 569 - 21 = 10 in the
    // example above.
    scissorY_ = framebufferHeight - y - height;
    scissorW_ = width;
    scissorH_ = height;
}

TextureHandle* OpenGLRenderBackend::createTexture(const unsigned char* rgba, int width, int height) {
    if (!initialized_ || rgba == nullptr || width <= 0 || height <= 0) return nullptr;
    GLuint name = 0;
    glGenTextures(1, &name);
    if (name == 0) return nullptr;
    glBindTexture(GL_TEXTURE_2D, name);
    setLinearClampParameters();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindTexture(GL_TEXTURE_2D, 0);
    cache_.invalidate();
    return new TextureHandle{name, width, height};
}

bool OpenGLRenderBackend::updateTexture(TextureHandle* texture, const unsigned char* rgba, int width, int height) {
    if (!initialized_ || texture == nullptr || texture->id == 0 || rgba == nullptr || width <= 0 || height <= 0) {
        return false;
    }
    glBindTexture(GL_TEXTURE_2D, texture->id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // A same-size update is written in place. Any other size respecifies the storage and records
    // the new size in the handle.
    if (texture->width == width && texture->height == height) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        texture->width = width;
        texture->height = height;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    cache_.invalidate();
    return true;
}

void OpenGLRenderBackend::destroyTexture(TextureHandle* texture) {
    if (texture == nullptr) return;
    // The GL name is deleted only while initialized, but the handle is freed in every case.
    if (initialized_ && texture->id != 0) glDeleteTextures(1, &texture->id);
    delete texture;
    cache_.invalidate();
}

}  // namespace core::render::opengl
