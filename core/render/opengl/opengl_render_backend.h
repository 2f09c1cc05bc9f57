#pragma once
// The OpenGL 3.3 core implementation of RenderBackend, drawing into one GLFW window.
//
// Owns the window's retained canvas (a framebuffer with an RGBA8 colour texture) and the image
// program. The shape and text programs are shared per GL context (context_resources.h). Entry
// points are loaded through GLFW the first time any backend in the process initialises.
//
// The window must be created with an OpenGL 3.3 core context, 8 bits per RGBA channel, a 16-bit
// depth buffer, no stencil and no multisampling (requestContextHints() sets these hints).

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/render/opengl/gl_state_cache.h"
#include "core/render/render_backend.h"

struct GLFWwindow;

namespace core::render::opengl {

// Draw kinds told apart by the draw counters.
enum class CountedDraw { Fill, OpaqueMiddle, FrostedFill, OuterShadow, InsetShadow, Text, Image, Clear, Blit, Count };
inline constexpr int kCountedDrawKinds = static_cast<int>(CountedDraw::Count);
const char* countedDrawName(CountedDraw kind);

// Draws and the pixels their geometry covers, per kind, for finding overdraw. Pixels are estimated
// from each quad's bounding box (a triangle counts half its box) clipped to the scissor box and the
// framebuffer: exact for untransformed rectangles, including pixels the shader then discards.
struct DrawCounters {
    std::array<std::uint64_t, kCountedDrawKinds> draws{};
    std::array<std::uint64_t, kCountedDrawKinds> pixels{};
};

// Sets the GLFW window hints for the context every window of the program uses.
void requestContextHints();

// glfwTerminate unloads the GL library GLFW opened, so the loaded entry points die with it. Whoever
// terminates GLFW calls this; the next initialize then loads them again.
void forgetGlEntryPoints();

class OpenGLRenderBackend final : public RenderBackend {
public:
    // `hostData` is the window host's handle for the window; it is kept for the host, not used here.
    explicit OpenGLRenderBackend(GLFWwindow* window, void* hostData = nullptr);
    ~OpenGLRenderBackend() override;
    OpenGLRenderBackend(const OpenGLRenderBackend&) = delete;  // owns GL objects
    OpenGLRenderBackend& operator=(const OpenGLRenderBackend&) = delete;

    bool initialize() override;
    bool isReady() override;
    void makeCurrent() override;
    void beginFrame(const FrameInfo& frame) override;
    void present() override;

    bool ensureCanvas(int width, int height) override;
    bool canvasRecreated() override { return canvasRecreated_; }
    void releaseCanvas() override;
    void bindCanvas(int width, int height) override;
    void bindScreen() override;
    void blitCanvasToScreen(int width, int height) override;

    void clear(const Color& color) override;
    void setScissor(ScissorMode mode, const PixelRect& rect, int framebufferHeight) override;

    void captureBackdrop(const PixelRect& rect, float blur, int framebufferWidth, int framebufferHeight) override;
    void drawRects(const RectDrawCommand& command, int framebufferWidth, int framebufferHeight) override;
    void drawText(const TextDrawBatch& batch, int framebufferWidth, int framebufferHeight) override;

    TextureHandle* createTexture(const unsigned char* rgba, int width, int height) override;
    bool updateTexture(TextureHandle* texture, const unsigned char* rgba, int width, int height) override;
    void destroyTexture(TextureHandle* texture) override;
    void drawImage(const TextureHandle* texture, const ImageDraw& image, int framebufferWidth,
                   int framebufferHeight) override;

    GLFWwindow* window() const { return window_; }
    void* hostData() const { return hostData_; }
    // The canvas's GL names (0 when there is none), for tests and diagnostics.
    unsigned int canvasFramebuffer() const { return canvasFramebuffer_; }
    unsigned int canvasTexture() const { return canvasTexture_; }
    int canvasWidth() const { return canvasWidth_; }
    int canvasHeight() const { return canvasHeight_; }
    GlStateCache& stateCache() { return cache_; }

    // Draw counting is off by default; when off it costs one test per draw.
    void setDrawCounting(bool on) { counting_ = on; }
    // The counts since the last call (or since counting was turned on), then zeroed.
    DrawCounters takeDrawCounters();

private:
    bool ensureImageProgram();
    void deleteImageProgram();

    GLFWwindow* window_ = nullptr;
    void* hostData_ = nullptr;
    GLFWwindow* initializedWindow_ = nullptr;
    bool initialized_ = false;

    unsigned int canvasFramebuffer_ = 0;
    unsigned int canvasTexture_ = 0;
    int canvasWidth_ = 0;
    int canvasHeight_ = 0;
    bool canvasRecreated_ = false;

    unsigned int imageVertexArray_ = 0;
    unsigned int imageVertexBuffer_ = 0;
    unsigned int imageProgram_ = 0;
    int uImageWindowSize_ = -1;
    int uImageTexture_ = -1;
    int uImageTint_ = -1;
    int uImageRect_ = -1;
    int uImageRadius_ = -1;

    GlStateCache cache_;

    std::vector<ShapeVertex> splitVertices_;  // scratch: a fill cut around its opaque middle

    bool counting_ = false;
    DrawCounters counters_;
    // The scissor box as last set, top-left origin (for the counters).
    bool scissorOn_ = false;
    int scissorX_ = 0, scissorY_ = 0, scissorW_ = 0, scissorH_ = 0;
    void countDraw(CountedDraw kind, const float* vertices, std::size_t vertexCount, std::size_t floatsPerVertex,
                   int framebufferWidth, int framebufferHeight);
    void countArea(CountedDraw kind, int width, int height);
};

}  // namespace core::render::opengl
