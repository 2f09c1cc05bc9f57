#pragma once
// The drawing interface of a window. Everything the program draws goes through it; each window owns
// one instance (the OpenGL implementation lives in core/render/opengl). All operations run on the UI
// thread with the window's context current; none reports an error message: a failure draws nothing
// and returns false / null where the operation has a result.
//
// Coordinates: rectangles are framebuffer pixels, origin top-left, y down. Colours are straight RGBA.
//
// Per frame the painter calls: makeCurrent, beginFrame, then either draws directly to the screen or
// ensureCanvas -> (canvasRecreated) -> bindCanvas -> per dirty rectangle setScissor(on) + clear +
// draws -> setScissor(off) -> bindScreen -> blitCanvasToScreen; then present.

#include <cstdint>

#include "core/render/draw_records.h"
#include "core/render/render_types.h"

namespace core::render {

// An RGBA texture made by createTexture; owned by the caller and freed only through destroyTexture.
struct TextureHandle {
    std::uint32_t id = 0;
    int width = 0;
    int height = 0;
};

// What beginFrame needs of the frame being started.
struct FrameInfo {
    int framebufferWidth = 0;
    int framebufferHeight = 0;
    float scale = 1.0f;  // content scale of the window (frame bookkeeping only)
};

enum class ScissorMode { Off, On };

class RenderBackend {
public:
    virtual ~RenderBackend() = default;

    // Must succeed before anything else is called. False without a window or GL entry points.
    virtual bool initialize() = 0;
    virtual bool isReady() = 0;
    virtual void makeCurrent() = 0;
    // makeCurrent, then a viewport over the whole framebuffer.
    virtual void beginFrame(const FrameInfo& frame) = 0;
    virtual void present() = 0;

    // The retained offscreen canvas. ensureCanvas clamps sizes to at least 1 and keeps an existing
    // canvas of the same size (canvasRecreated() then reports false); false leaves no canvas.
    virtual bool ensureCanvas(int width, int height) = 0;
    virtual bool canvasRecreated() = 0;
    virtual void releaseCanvas() = 0;
    virtual void bindCanvas(int width, int height) = 0;
    virtual void bindScreen() = 0;
    virtual void blitCanvasToScreen(int width, int height) = 0;

    // Clears the colour buffer only (within the scissor box when the scissor is on).
    virtual void clear(const Color& color) = 0;
    // Off: scissor test off. On: the box covering `rect` (x rounded outwards, y clamped at 0,
    // at least 1x1), converted to GL's bottom-left origin with `framebufferHeight`.
    virtual void setScissor(ScissorMode mode, const PixelRect& rect, int framebufferHeight) = 0;

    // Copies what lies under `rect` (grown by `blur`) at half resolution for the next backdrop-blurred
    // drawRects. Nothing happens when blur <= 0 or a framebuffer side < 1.
    virtual void captureBackdrop(const PixelRect& rect, float blur, int framebufferWidth, int framebufferHeight) = 0;
    virtual void drawRects(const RectDrawCommand& command, int framebufferWidth, int framebufferHeight) = 0;
    virtual void drawText(const TextDrawBatch& batch, int framebufferWidth, int framebufferHeight) = 0;

    // RGBA8 textures for images. createTexture returns null for null pixels or a size <= 0.
    virtual TextureHandle* createTexture(const unsigned char* rgba, int width, int height) = 0;
    // Replaces the pixels (re-specifying the storage when the size changed). False for a null or
    // zero handle, null pixels or a size <= 0.
    virtual bool updateTexture(TextureHandle* texture, const unsigned char* rgba, int width, int height) = 0;
    virtual void destroyTexture(TextureHandle* texture) = 0;  // null is ignored

    // One textured quad clipped to a rounded rectangle and tinted (see ImageDraw).
    virtual void drawImage(const TextureHandle* texture, const ImageDraw& image, int framebufferWidth,
                           int framebufferHeight) = 0;
};

}  // namespace core::render
