// Painting benchmark: the developer gallery in a 1440 x 900 window (run under xvfb-run), driven
// frame by frame the way the main loop drives a window. Prints the median CPU time of the UI thread
// (update + paint + present) for
//   (a) an unchanged frame        target: no GL draw calls, under 0.5 ms
//   (b) a hover frame             target: repaints under 10 % of the window's pixels
//   (c) a full repaint
// and the pixels painted per frame. Wall-clock medians (with glFinish, so the rasteriser's own
// threads count) are printed beside them.
#include <glad/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/gallery/gallery.h"
#include "core/dsl/text_node.h"
#include "core/dsl/ui.h"
#include "core/render/current_backend.h"
#include "core/render/opengl/opengl_render_backend.h"

namespace {

using core::render::RenderBackend;

// Forwards to the window's backend and counts what reaches the GPU.
class CountingBackend final : public RenderBackend {
public:
    // Keeps only a reference, so the wrapped backend must stay alive for as long as calls are
    // forwarded through this wrapper.
    explicit CountingBackend(RenderBackend& inner) : inner_(inner) {}
    // frame() zeroes this before each frame and copies it into Frame::draws afterwards, so it
    // holds the count for one frame; scissor changes, texture calls, beginFrame and present are
    // forwarded without being counted.
    int draws = 0;  // drawRects, drawText, drawImage, clear, blit, captureBackdrop

    bool initialize() override { return inner_.initialize(); }
    bool isReady() override { return inner_.isReady(); }
    void makeCurrent() override { inner_.makeCurrent(); }
    void beginFrame(const core::render::FrameInfo& f) override { inner_.beginFrame(f); }
    void present() override { inner_.present(); }
    bool ensureCanvas(int w, int h) override { return inner_.ensureCanvas(w, h); }
    bool canvasRecreated() override { return inner_.canvasRecreated(); }
    void releaseCanvas() override { inner_.releaseCanvas(); }
    void bindCanvas(int w, int h) override { inner_.bindCanvas(w, h); }
    void bindScreen() override { inner_.bindScreen(); }
    // The blit of the canvas to the screen is counted as a draw.
    void blitCanvasToScreen(int w, int h) override {
        ++draws;
        inner_.blitCanvasToScreen(w, h);
    }
    void clear(const core::render::Color& c) override {
        ++draws;
        inner_.clear(c);
    }
    void setScissor(core::render::ScissorMode m, const core::render::PixelRect& r, int h) override { inner_.setScissor(m, r, h); }
    void captureBackdrop(const core::render::PixelRect& r, float b, int w, int h) override {
        ++draws;
        inner_.captureBackdrop(r, b, w, h);
    }
    void drawRects(const core::render::RectDrawCommand& c, int w, int h) override {
        ++draws;
        inner_.drawRects(c, w, h);
    }
    void drawText(const core::render::TextDrawBatch& b, int w, int h) override {
        ++draws;
        inner_.drawText(b, w, h);
    }
    core::render::TextureHandle* createTexture(const unsigned char* p, int w, int h) override { return inner_.createTexture(p, w, h); }
    bool updateTexture(core::render::TextureHandle* t, const unsigned char* p, int w, int h) override {
        return inner_.updateTexture(t, p, w, h);
    }
    void destroyTexture(core::render::TextureHandle* t) override { inner_.destroyTexture(t); }
    void drawImage(const core::render::TextureHandle* t, const core::render::ImageDraw& i, int w, int h) override {
        ++draws;
        inner_.drawImage(t, i, w, h);
    }

private:
    RenderBackend& inner_;
};

// The pointer the benchmark moves.
class ScriptedWindow final : public core::dsl::UiWindow {
public:
    // Starts near the bottom-right corner, the same spot the hover rounds use for "off". Because
    // lastX_ and lastY_ start at the same values, the first frame reports no movement.
    double x = 1430, y = 890;
    // Reports the pointer together with its movement since the previous call, then stores the
    // position. A move is therefore seen once. For example, x going from 1430 to 132 gives dx =
    // -1298, and the next frame gives dx = 0.
    core::dsl::FrameInput takeInput(core::dsl::InputAccess) override {
        core::dsl::FrameInput in;
        in.pointer.x = x;
        in.pointer.y = y;
        in.pointer.dx = x - lastX_;
        in.pointer.dy = y - lastY_;
        lastX_ = x;
        lastY_ = y;
        return in;
    }
    // The benchmark needs no cursor, IME or clipboard, so these do nothing.
    void setCursor(core::dsl::CursorShape) override {}
    void setImeCaretRect(const core::Rect&) override {}
    void setClipboardText(std::string_view) override {}

private:
    double lastX_ = 1430, lastY_ = 890;
};

// Returns the CPU time of the calling thread only, in milliseconds, so work on other threads is
// not counted. For example, 2 s and 500,000 ns gives 2000 + 0.5 = 2000.5 ms.
double threadMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Takes the vector by value, so the caller's samples stay unsorted. For an even count it returns
// the upper middle value: [1, 2, 3, 4] gives v[2] = 3. An empty vector gives 0, so the printout
// still works when no hover frame painted.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The measurements of one frame. When update asked for no paint, painted stays false and stats
// keeps its default values.
struct Frame {
    double cpuMs = 0;
    double wallMs = 0;
    bool painted = false;
    int draws = 0;
    core::dsl::PaintStats stats;
};

}  // namespace

int main() {
    constexpr int W = 1440;
    constexpr int H = 900;
    // glfwInit fails when there is no display, hence the hint to use xvfb-run.
    if (glfwInit() != GLFW_TRUE) {
        std::fprintf(stderr, "no display (run under xvfb-run)\n");
        return 1;
    }
    // The context hints must be set before glfwCreateWindow for them to apply to this window.
    core::render::opengl::requestContextHints();
    GLFWwindow* window = glfwCreateWindow(W, H, "gallery bench", nullptr, nullptr);
    if (window == nullptr) return 1;
    // Owned here so that it goes before the window and GLFW.
    auto glBackend = std::make_unique<core::render::opengl::OpenGLRenderBackend>(window);
    core::render::opengl::OpenGLRenderBackend& gl = *glBackend;
    if (!gl.initialize()) return 1;
    // With a swap interval of 0, present does not wait for vertical sync, which would otherwise
    // fill the wall times with waiting.
    glfwSwapInterval(0);
    CountingBackend backend(gl);
    // Installed before any Ui is built or updated.
    core::dsl::installTextMeasurer();

    auto state = std::make_shared<app::gallery::GalleryState>();
    state->animate = false;
    core::dsl::Ui ui("gallery", app::gallery::galleryCompose(state));
    ScriptedWindow input;

    // A force of true asks update for a full repaint. CPU time stops before glFinish and wall time
    // stops after it, so only the wall time includes waiting for the GPU.
    const auto frame = [&](bool force) {
        Frame f;
        backend.draws = 0;
        const auto wall0 = std::chrono::steady_clock::now();
        const double cpu0 = threadMs();
        core::dsl::UpdateParams params;
        params.dt = 1.0f / 60;
        params.framebufferWidth = W;
        params.framebufferHeight = H;
        params.force = force;
        // Nothing is painted or presented unless update returns true. In that case draws stays 0,
        // which is what the target for unchanged frames checks.
        if (ui.update(&input, params)) {
            backend.beginFrame({W, H, 1});
            // Makes the counting wrapper the current backend for the paint and the present, so
            // every draw the paint issues is counted.
            core::render::CurrentBackendScope scope(&backend);
            f.stats = ui.paint({W, H, 1, {0.05f, 0.05f, 0.08f, 1}});
            backend.present();
            f.painted = true;
        }
        f.cpuMs = threadMs() - cpu0;
        // Called after the CPU reading, so waiting for the GPU does not count as CPU time.
        glFinish();
        f.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
        f.draws = backend.draws;
        return f;
    };

    // Warm up: fonts, glyphs, the logo texture, the canvas.
    for (int i = 0; i < 5; ++i) frame(i == 0);

    // (a) Unchanged frames.
    std::vector<double> idleCpu, idleWall;
    // idlePaints counts the unchanged frames that still painted; for these frames it should stay
    // 0.
    int idleDraws = 0, idlePaints = 0;
    for (int i = 0; i < 300; ++i) {
        const Frame f = frame(false);
        idleCpu.push_back(f.cpuMs);
        idleWall.push_back(f.wallMs);
        idleDraws += f.draws;
        idlePaints += f.painted ? 1 : 0;
    }

    // (b) Hover frames: the pointer goes onto a button and off again; the hover colour blends in
    // and out over several frames, each a partial repaint.
    std::vector<double> hoverCpu, hoverWall, hoverPixels;
    // Even rounds move the pointer onto the button and odd rounds move it off. round % 4 is 0 or 2
    // on even rounds, so x alternates between 132 and 134 and consecutive "on" positions differ. y
    // is 146.
    for (int round = 0; round < 40; ++round) {
        const bool on = round % 2 == 0;
        input.x = on ? 48 + 84 + (round % 4) : 1430;
        input.y = on ? 122 + 24 : 890;
        // A round runs for up to 30 frames and ends at the first frame that paints nothing,
        // meaning the blend is finished. Only painted frames are recorded, so idle frames do not
        // lower the median.
        for (int i = 0; i < 30; ++i) {
            const Frame f = frame(false);
            if (!f.painted) break;
            hoverCpu.push_back(f.cpuMs);
            hoverWall.push_back(f.wallMs);
            // A full repaint counts as the whole window, 1440 * 900 = 1,296,000 pixels. The 10 %
            // target is therefore 129,600 pixels.
            hoverPixels.push_back(f.stats.full ? double(W) * H : double(f.stats.dirtyPixels));
        }
    }

    // (c) Full repaints.
    std::vector<double> fullCpu, fullWall;
    // Every frame here is forced, so each one paints in full.
    for (int i = 0; i < 60; ++i) {
        const Frame f = frame(true);
        fullCpu.push_back(f.cpuMs);
        fullWall.push_back(f.wallMs);
    }

    const double windowPixels = double(W) * H;
    // Guarded because max_element of an empty range returns end, which must not be dereferenced.
    const double hoverMax = hoverPixels.empty() ? 0 : *std::max_element(hoverPixels.begin(), hoverPixels.end());
    std::printf("gallery %dx%d, UI thread CPU per frame (update + paint + present), median\n", W, H);
    std::printf("(a) unchanged frame: %.4f ms CPU, %.4f ms wall; %d paints and %d GL draw calls in %zu frames\n",
                median(idleCpu), median(idleWall), idlePaints, idleDraws, idleCpu.size());
    std::printf("(b) hover frame:     %.4f ms CPU, %.4f ms wall over %zu frames; pixels painted median %.0f (%.2f %%), max %.0f (%.2f %%)\n",
                median(hoverCpu), median(hoverWall), hoverCpu.size(), median(hoverPixels), 100 * median(hoverPixels) / windowPixels,
                hoverMax, 100 * hoverMax / windowPixels);
    std::printf("(c) full repaint:    %.4f ms CPU, %.4f ms wall; pixels painted %.0f (100 %%)\n", median(fullCpu),
                median(fullWall), windowPixels);

    // (d) For scale: an unchanged frame of a 12,000-node tree (1,000 rows of a rectangle with 11
    // children), most of it outside the window.
    {
        // Counting the column, this tree holds 1 + 1,000 + 11,000 = 12,001 nodes. Cell ids are
        // built from their row id, so each cell id is distinct.
        core::dsl::Ui big("big", [](core::dsl::Ui& u, const core::dsl::Screen&) {
            core::dsl::Node& column = u.node(core::dsl::NodeKind::Column, "list");
            core::dsl::NodeBuilder{u, column}.children([&] {
                for (int r = 0; r < 1000; ++r) {
                    const std::string id = "row." + std::to_string(r);
                    core::dsl::Node& row = u.node(core::dsl::NodeKind::Rect, id);
                    row.width = core::dsl::fixedSize(1400);
                    row.height = core::dsl::fixedSize(40);
                    row.interactive = true;
                    core::dsl::NodeBuilder{u, row}.children([&] {
                        for (int c = 0; c < 11; ++c) {
                            core::dsl::Node& cell = u.node(core::dsl::NodeKind::Rect, id, ".c" + std::to_string(c));
                            cell.hasX = true;
                            // Cell c sits at 10 + 120c. The last one, c = 10, spans 1210 to 1310,
                            // which fits inside the 1400-wide row.
                            cell.x = 10.0f + 120.0f * c;
                            cell.width = core::dsl::fixedSize(100);
                            cell.height = core::dsl::fixedSize(30);
                        }
                    });
                }
            });
        });
        core::dsl::UpdateParams params;
        params.dt = 1.0f / 60;
        params.framebufferWidth = W;
        params.framebufferHeight = H;
        // The first update builds the tree and is not timed, so the 100 timed updates are all
        // unchanged frames. The pointer stays at (1430, 890), where the last hover round left it.
        // Nothing is painted.
        big.update(&input, params);
        std::vector<double> cpu;
        for (int i = 0; i < 100; ++i) {
            const double t0 = threadMs();
            big.update(&input, params);
            cpu.push_back(threadMs() - t0);
        }
        std::printf("(d) unchanged frame of a 12,000-node tree (update only): %.3f ms CPU\n", median(cpu));
    }

    // The results are flushed before teardown, so they are already out if a release step stalls or
    // fails.
    std::fflush(stdout);
    {
        // Released while the counting backend is current, so that resources held by the Ui go back
        // through the backend that created them.
        core::render::CurrentBackendScope scope(&backend);
        ui.release(core::dsl::ReleaseScope::Everything);
    }
    // Teardown order: the canvas first, then the backend, and only then the window whose GL
    // context the backend uses, and finally GLFW itself.
    gl.releaseCanvas();
    glBackend.reset();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
