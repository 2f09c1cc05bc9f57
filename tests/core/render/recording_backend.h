/*
 * A RenderBackend that draws nothing: the frame, canvas and texture hooks succeed without touching
 * any GPU state. Clearing, scissor changes, canvas and screen binding, blits, backdrop captures
 * and rect, text and image draws are appended in order to calls, so a test can check their
 * sequence with count or draws. Rect commands and backdrop rectangles are also copied whole into
 * rects and backdrops. reset empties all three lists between checks, and canvasWorks lets a test
 * make ensureCanvas fail.
 */
#pragma once
// A RenderBackend that draws nothing and records every call, for tests of the primitives and the
// painter that need no window.

#include <string>
#include <vector>

#include "core/render/render_backend.h"

namespace plexo::testing {

class RecordingBackend final : public core::render::RenderBackend {
public:
    // One recorded call: its kind and, for scissor, blit, backdrop, rects and image calls, the
    // rectangle involved; the other kinds leave rect default-constructed.
    struct Call {
        std::string what;  // "clear", "scissor-on", "scissor-off", "canvas", "screen", "blit", "rects", "text", "image", "backdrop"
        core::render::PixelRect rect;
    };

    // Set to false to make ensureCanvas fail, so painter paths that cope with a missing canvas can
    // be tested.
    bool canvasWorks = true;
    std::vector<Call> calls;
    // Full copies of each drawRects command in call order, one for each "rects" entry in calls.
    std::vector<core::render::RectDrawCommand> rects;
    std::vector<core::render::PixelRect> backdrops;
    int canvasWidth = 0;
    int canvasHeight = 0;
    // Set by each successful ensureCanvas: true when the clamped size differs from the previous
    // one.
    bool recreated = false;

    // Only the recorded lists are emptied; canvas size and recreated are kept, so a later
    // ensureCanvas with the same size reports no recreation.
    void reset() {
        calls.clear();
        rects.clear();
        backdrops.clear();
    }
    // Counts recorded calls by exact string match; a kind that was never recorded gives 0.
    int count(const std::string& what) const {
        int n = 0;
        for (const Call& c : calls) n += c.what == what ? 1 : 0;
        return n;
    }
    // Draw calls of any kind.
    int draws() const { return count("rects") + count("text") + count("image"); }

    bool initialize() override { return true; }
    bool isReady() override { return true; }
    void makeCurrent() override {}
    void beginFrame(const core::render::FrameInfo&) override {}
    void present() override {}

    // Sizes below 1 are clamped to 1, so from a 0 x 0 start ensureCanvas(0, 0) reports recreated
    // and a following ensureCanvas(1, 1) does not. When canvasWorks is false it returns before any
    // field changes.
    bool ensureCanvas(int width, int height) override {
        if (!canvasWorks) return false;
        width = width < 1 ? 1 : width;
        height = height < 1 ? 1 : height;
        recreated = width != canvasWidth || height != canvasHeight;
        canvasWidth = width;
        canvasHeight = height;
        return true;
    }
    bool canvasRecreated() override { return recreated; }
    // Zeroing the size makes the next ensureCanvas report recreated, since any accepted size is at
    // least 1 x 1.
    void releaseCanvas() override { canvasWidth = canvasHeight = 0; }
    void bindCanvas(int, int) override { calls.push_back({"canvas", {}}); }
    void bindScreen() override { calls.push_back({"screen", {}}); }
    // Records a rectangle from the origin with the given size, e.g. 200 x 100 becomes {0, 0, 200,
    // 100}.
    void blitCanvasToScreen(int width, int height) override {
        calls.push_back({"blit", {0, 0, static_cast<float>(width), static_cast<float>(height)}});
    }
    void clear(const core::render::Color&) override { calls.push_back({"clear", {}}); }
    void setScissor(core::render::ScissorMode mode, const core::render::PixelRect& rect, int) override {
        calls.push_back({mode == core::render::ScissorMode::On ? "scissor-on" : "scissor-off", rect});
    }
    // The blur and size arguments are ignored; the rectangle goes both into calls and into
    // backdrops.
    void captureBackdrop(const core::render::PixelRect& rect, float, int, int) override {
        calls.push_back({"backdrop", rect});
        backdrops.push_back(rect);
    }
    void drawRects(const core::render::RectDrawCommand& command, int, int) override {
        calls.push_back({"rects", command.rect});
        rects.push_back(command);
    }
    void drawText(const core::render::TextDrawBatch&, int, int) override { calls.push_back({"text", {}}); }
    // Pixels are ignored and the handle's first value is 1; the handle is a new heap object that
    // destroyTexture deletes.
    core::render::TextureHandle* createTexture(const unsigned char*, int width, int height) override {
        return new core::render::TextureHandle{1, width, height};
    }
    bool updateTexture(core::render::TextureHandle*, const unsigned char*, int, int) override { return true; }
    void destroyTexture(core::render::TextureHandle* texture) override { delete texture; }
    // Records the image's clip rectangle, not its quad or tint.
    void drawImage(const core::render::TextureHandle*, const core::render::ImageDraw& image, int, int) override {
        calls.push_back({"image", image.clip});
    }
};

}  // namespace plexo::testing
