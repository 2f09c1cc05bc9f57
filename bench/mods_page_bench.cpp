// Mods page benchmark (run under xvfb-run): the page of a 1440 x 900 window showing 50 and then 1,000
// installed mods, from InstalledMod records in memory (no store on disk, no jobs). Prints for each:
//   (a) build + layout, median UI-thread CPU                              target ≤ 2 ms
//   (b) update + paint after one switch changed, median UI-thread CPU     target ≤ 4 ms
//   (c) one wheel notch over the list: update + paint, median CPU         target ≤ 8 ms
//       and 95th percentile wall time (glFinish included)                 target ≤ 16 ms
//   (d) an unchanged frame: whether the page asks for more frames (the main loop then blocks in
//       glfwWaitEvents) and its CPU, as a share of the time were it polled at 60 Hz  target < 1 %
// and the 1,000-mod figures against the 50-mod ones (target within 1.5 ×).
// Then the split of a wheel-notch frame (medians): update (build + layout), paint submission, raster
// (the glFinish wait) and present (the swap), each as wall time, UI-thread CPU and process CPU (all
// threads: with LP_NUM_THREADS=0 llvmpipe rasterises on the UI thread and the raster line is the
// whole single-thread raster cost); the draws and covered pixels per frame by draw kind; and the
// cost of each shader program's first use in a fresh context (compile, link and the driver's JIT).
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

#include "core/dsl/text_node.h"
#include "core/dsl/ui.h"
#include "core/render/current_backend.h"
#include "core/render/opengl/opengl_render_backend.h"
#include "pages/app.h"
#include "pages/mods/mods_page.h"

namespace {

// Benchmarks the mods page of a 1440 x 900 window, driving the real page builder and OpenGL
// backend through a scripted input window instead of GLFW events. main creates the window and
// backend, then calls measure for 50 and for 1,000 in-memory records; each call builds its own App
// and Ui, runs warm-up, build, switch, wheel and idle phases, and returns a Figures that print
// reports. printFirstUse then times shader first use in a second, hidden window's context. main
// makes the main backend current again before releasing its canvas and window.
constexpr int kW = 1440;
constexpr int kH = 900;
// A point over the list (the page starts at x = 24 in this window).
constexpr double kListX = 400, kListY = 560;

// Stands in for the OS window: every frame gets the pointer parked over the list plus whatever
// wheel notches the caller queued, and cursor, IME and clipboard requests are dropped.
class ScriptedWindow final : public core::dsl::UiWindow {
public:
    double wheel = 0;  // notches for the next frame, positive away from the user
    core::dsl::FrameInput takeInput(core::dsl::InputAccess) override {
        core::dsl::FrameInput in;
        in.pointer.x = kListX;
        in.pointer.y = kListY;
        in.scroll.y = wheel;
        // Cleared after each take, so a queued notch reaches exactly one frame and later frames
        // scroll only if the caller sets it again.
        wheel = 0;
        return in;
    }
    void setCursor(core::dsl::CursorShape) override {}
    void setImeCaretRect(const core::Rect&) override {}
    void setClipboardText(std::string_view) override {}
};

double threadMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// CPU of every thread in the process, so rasteriser threads show up in the process column of the
// phase split even when the UI thread is idle.
double processMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}
double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

// Ids run from 1 upward; sizes cycle from 1 to 300 MiB by i % 300 (i = 299 gives 300 MiB, i = 300
// gives 1 MiB); every third record is enabled; names and descriptions mix CJK and Latin text and
// are long enough to need wrapping or clipping.
std::vector<plexo::mods::InstalledMod> records(int count) {
    std::vector<plexo::mods::InstalledMod> mods;
    for (int i = 1; i <= count; ++i) {
        plexo::mods::InstalledMod m;
        m.id = static_cast<std::uint64_t>(i);
        m.name = "卡图模组 " + std::to_string(i) + " · Blue-Eyes White Dragon";
        m.txt = "替换青眼白龙、黑魔导与真红眼黑龙的卡图，附带高清立绘与动态背景效果，适用于所有对局界面与卡组编辑。";
        m.size_bytes = 1024ull * 1024 * static_cast<std::uint64_t>(1 + i % 300);
        m.enabled = i % 3 == 0;
        mods.push_back(std::move(m));
    }
    return mods;
}

// Indexes both the PhaseSamples arrays and kPhaseNames, in the order endPhase records them within
// a frame; kPhases is the count.
enum Phase { kUpdate, kPaint, kRaster, kPresent, kPhases };
constexpr const char* kPhaseNames[kPhases] = {"update (build + layout)", "paint submission", "raster (glFinish)",
                                              "present (swap)"};

// One phase's samples over the wheel frames.
struct PhaseSamples {
    std::vector<double> wall, thread, process;
};

struct Figures {
    double build = 0;
    double switchFrame = 0;
    double wheelCpu = 0;
    double wheelWallP95 = 0;
    int wheelFrames = 0;
    bool idleAnimating = true;
    double idleFrame = 0;
    int nodes = 0;  // in the built tree
    int rows = 0;   // mod rows among them
    PhaseSamples phases[kPhases];
    core::render::opengl::DrawCounters draws;  // summed over the wheel frames
};

// Counts every node of the tree depth-first; a node is a mod row when its id has the row prefix
// and no further dot, so "plexo.content.mods.item.7" counts and "plexo.content.mods.item.7.name"
// does not.
void countNodes(const core::dsl::Node& node, Figures& f) {
    ++f.nodes;
    const std::string_view id = node.id;
    constexpr std::string_view row = "plexo.content.mods.item.";
    if (id.starts_with(row) && id.find('.', row.size()) == std::string_view::npos) ++f.rows;
    for (const core::dsl::Node* child : node.children) countNodes(*child, f);
}

// The App points at a program folder that does not exist and empty scan roots, and is marked
// loaded with the records injected, so the page renders them directly.
Figures measure(core::render::opengl::OpenGLRenderBackend& backend, int count) {
    plexo::pages::AppOptions options;
    options.programDir = "/nonexistent/plexo-mods-page-bench";
    options.scanRoots = plexo::game::ScanRoots{};
    options.legacyCandidates = std::vector<std::filesystem::path>{};
    plexo::pages::App app(options);
    app.page = plexo::pages::Page::Mods;
    app.mods = records(count);
    app.loaded = true;
    app.loading = false;

    core::dsl::Ui ui("plexo", [&app](core::dsl::Ui& u, const core::dsl::Screen& screen) {
        plexo::pages::buildModsPage(u, app, 24, screen.width - 48);
    });
    ScriptedWindow input;
    // With `phases`, the frame is split by a glFinish after the paint, and each phase recorded.
    const auto frame = [&](bool force, double* wallMs, PhaseSamples* phases = nullptr) {
        // Returns the UI thread's CPU for the whole pass, or -1 when update reports nothing to
        // paint; with wallMs it waits on glFinish first so queued GPU work is inside the wall
        // time. With phases, each endPhase measures from the previous mark, and the glFinish calls
        // after paint and after present are what separate raster from present.
        const auto wall0 = std::chrono::steady_clock::now();
        const double cpu0 = threadMs();
        auto mark = wall0;
        double markThread = cpu0, markProcess = processMs();
        const auto endPhase = [&](Phase phase) {
            if (phases == nullptr) return;
            const auto now = std::chrono::steady_clock::now();
            const double thread = threadMs(), process = processMs();
            phases[phase].wall.push_back(std::chrono::duration<double, std::milli>(now - mark).count());
            phases[phase].thread.push_back(thread - markThread);
            phases[phase].process.push_back(process - markProcess);
            mark = now;
            markThread = thread;
            markProcess = process;
        };
        core::dsl::UpdateParams params;
        params.dt = 1.0f / 60;
        params.framebufferWidth = kW;
        params.framebufferHeight = kH;
        params.force = force;
        const bool painted = ui.update(&input, params);
        endPhase(kUpdate);
        if (painted) {
            // The UI's paint commands go to whichever backend is current, so the scope binds this
            // one only for the paint call.
            backend.beginFrame({kW, kH, 1});
            {
                core::render::CurrentBackendScope scope(&backend);
                ui.paint({kW, kH, 1, {0.97f, 0.97f, 0.99f, 1}});
            }
            endPhase(kPaint);
            if (phases != nullptr) glFinish();
            endPhase(kRaster);
            backend.present();
            if (phases != nullptr) glFinish();
            endPhase(kPresent);
        }
        const double cpu = threadMs() - cpu0;
        if (wallMs != nullptr) {
            glFinish();
            *wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
        }
        return painted ? cpu : -1;
    };
    // The first pass is forced so the whole page paints once; the rest run before any timing.
    for (int i = 0; i < 10; ++i) frame(i == 0, nullptr);  // fonts, glyphs, icons, the canvas

    Figures f;
    const core::dsl::Screen screen{static_cast<float>(kW), static_cast<float>(kH)};
    std::vector<double> build;
    // Timed by thread CPU, not wall time, so a descheduled UI thread does not inflate the build
    // figure.
    for (int i = 0; i < 200; ++i) {
        const double t0 = threadMs();
        ui.build(screen);
        build.push_back(threadMs() - t0);
    }
    f.build = median(build);
    for (const core::dsl::Node* root : ui.roots) countNodes(*root, f);
    frame(true, nullptr);

    std::vector<double> switched;
    for (int i = 0; i < 60; ++i) {
        // Toggles the second record each time and forces a frame; the settle loop then runs
        // unforced frames until one paints nothing (at most 30), so each toggle starts from a
        // quiet page.
        app.mods[1].enabled = !app.mods[1].enabled;
        const double cpu = frame(true, nullptr);
        if (cpu >= 0) switched.push_back(cpu);
        for (int settle = 0; settle < 30 && frame(false, nullptr) >= 0; ++settle) {
        }
    }
    f.switchFrame = median(switched);

    std::vector<double> wheelCpu, wheelWall;
    // Four rounds of 60 notches alternate direction, so the list scrolls away and back; draw
    // counting is switched on only around the single frame, and the counters are taken even when
    // nothing painted so they do not carry into the next frame.
    for (int round = 0; round < 4; ++round) {
        for (int notch = 0; notch < 60; ++notch) {
            input.wheel = round % 2 == 0 ? -1 : 1;
            double wall = 0;
            PhaseSamples phases[kPhases];
            backend.setDrawCounting(true);
            const double cpu = frame(false, &wall, phases);
            backend.setDrawCounting(false);
            const core::render::opengl::DrawCounters counted = backend.takeDrawCounters();
            if (cpu < 0) continue;  // at an end of the list
            for (int phase = 0; phase < kPhases; ++phase) {
                auto& into = f.phases[phase];
                // A painted frame leaves exactly one sample in each phase; an unpainted one has
                // only the update sample, which is why the skip above must come before these at(0)
                // reads.
                into.wall.push_back(phases[phase].wall.at(0));
                into.thread.push_back(phases[phase].thread.at(0));
                into.process.push_back(phases[phase].process.at(0));
            }
            for (int k = 0; k < core::render::opengl::kCountedDrawKinds; ++k) {
                f.draws.draws[static_cast<std::size_t>(k)] += counted.draws[static_cast<std::size_t>(k)];
                f.draws.pixels[static_cast<std::size_t>(k)] += counted.pixels[static_cast<std::size_t>(k)];
            }
            wheelCpu.push_back(cpu);
            wheelWall.push_back(wall);
        }
    }
    f.wheelCpu = median(wheelCpu);
    f.wheelWallP95 = percentile(wheelWall, 0.95);
    f.wheelFrames = static_cast<int>(wheelCpu.size());

    // Thirty unforced frames let any running animation end before animating() is read; the idle
    // samples then time frames where nothing changed.
    for (int i = 0; i < 30; ++i) frame(false, nullptr);
    f.idleAnimating = ui.animating();
    std::vector<double> idle;
    for (int i = 0; i < 120; ++i) {
        const double t0 = threadMs();
        frame(false, nullptr);
        idle.push_back(threadMs() - t0);
    }
    f.idleFrame = median(idle);

    // The page's GPU resources are freed through the current backend, so the release needs this
    // scope.
    core::render::CurrentBackendScope scope(&backend);
    ui.release(core::dsl::ReleaseScope::Everything);
    return f;
}

// The idle share is idleFrame ms x 60 frames per 1,000 ms x 100 %, i.e. idleFrame x 6: 0.05 ms
// gives 0.3 %. The last row sums the per-phase medians, which need not equal the median of whole
// frames.
void print(int count, const Figures& f) {
    std::printf("%4d mods (%d rows built, %d nodes): (a) build + layout %.3f ms | (b) switch frame %.3f ms | (c) wheel notch %.3f ms CPU, "
                "p95 wall %.3f ms (%d frames) | (d) idle: %s, unchanged frame %.4f ms = %.3f %% at 60 Hz\n",
                count, f.rows, f.nodes, f.build, f.switchFrame, f.wheelCpu, f.wheelWallP95, f.wheelFrames,
                f.idleAnimating ? "ASKS FOR FRAMES" : "no frames asked", f.idleFrame, f.idleFrame * 60 / 10);
    std::printf("     wheel-notch frame split, medians: wall | UI-thread CPU | process CPU (all threads)\n");
    double wall = 0, thread = 0, process = 0;
    for (int phase = 0; phase < kPhases; ++phase) {
        const PhaseSamples& s = f.phases[phase];
        std::printf("       %-24s %8.3f ms | %8.3f ms | %8.3f ms\n", kPhaseNames[phase], median(s.wall), median(s.thread),
                    median(s.process));
        wall += median(s.wall);
        thread += median(s.thread);
        process += median(s.process);
    }
    std::printf("       %-24s %8.3f ms | %8.3f ms | %8.3f ms\n", "sum of medians", wall, thread, process);
    // At least 1, so a size with no painted wheel frames prints zero per frame instead of dividing
    // by zero.
    const double frames = std::max(f.wheelFrames, 1);
    // The window covers 1440 x 900 = 1.296 Mpx, printed as 1.30, as a scale for the covered pixels
    // below.
    std::printf("     per wheel frame: draws, covered Mpx (window = %.2f Mpx)\n", kW * kH / 1e6);
    std::uint64_t totalDraws = 0, totalPixels = 0;
    for (int k = 0; k < core::render::opengl::kCountedDrawKinds; ++k) {
        const auto kind = static_cast<core::render::opengl::CountedDraw>(k);
        const std::uint64_t draws = f.draws.draws[static_cast<std::size_t>(k)];
        const std::uint64_t pixels = f.draws.pixels[static_cast<std::size_t>(k)];
        totalDraws += draws;
        totalPixels += pixels;
        if (draws == 0) continue;
        std::printf("       %-14s %7.1f draws %7.3f Mpx\n", core::render::opengl::countedDrawName(kind),
                    static_cast<double>(draws) / frames, static_cast<double>(pixels) / frames / 1e6);
    }
    std::printf("       %-14s %7.1f draws %7.3f Mpx\n", "all", static_cast<double>(totalDraws) / frames,
                static_cast<double>(totalPixels) / frames / 1e6);
}

// A fresh hidden window's first and second use of each program: the difference is what the first
// use costs (compile, link and the driver's JIT of the fragment stage).
void printFirstUse() {
    using core::render::RectDrawCommand;
    // The hidden hint applies only to this creation and is restored right after, so later windows
    // open visible again.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(128, 128, "first use", nullptr, nullptr);
    glfwWindowHint(GLFW_VISIBLE, GLFW_TRUE);
    if (window == nullptr) return;
    {
        core::render::opengl::OpenGLRenderBackend gl(window);
        if (!gl.initialize() || !gl.ensureCanvas(128, 128)) return;
        gl.bindCanvas(128, 128);
        // Two triangles of six vertices; each vertex is x, y, 1 and then x, y again.
        const auto quad = [](float x0, float y0, float x1, float y1) {
            return std::vector<core::render::ShapeVertex>{{x0, y0, 1, x0, y0}, {x1, y0, 1, x1, y0}, {x1, y1, 1, x1, y1},
                                                          {x0, y0, 1, x0, y0}, {x1, y1, 1, x1, y1}, {x0, y1, 1, x0, y1}};
        };
        const auto fill = [&] {
            RectDrawCommand c;
            c.vertices = quad(8, 8, 120, 120);
            c.rect = {16, 16, 96, 96};
            c.radius = 12;
            c.color = {0.2f, 0.4f, 0.8f, 1};
            return c;
        };
        struct Case {
            const char* name;
            RectDrawCommand command;
        };
        std::vector<Case> cases;
        cases.push_back({"fill", fill()});
        cases.push_back({"fill + border", fill()});
        cases.back().command.borderWidth = 2;
        cases.back().command.borderColor = {0, 0, 0, 1};
        cases.push_back({"fill + gradient", fill()});
        cases.back().command.useGradient = true;
        cases.back().command.gradientEnd = {1, 1, 1, 1};
        cases.push_back({"frosted fill", fill()});
        cases.back().command.blurAmount = 8;
        cases.push_back({"outer shadow", fill()});
        cases.back().command.shadowPass = true;
        cases.back().command.shadowBlur = 10;
        cases.push_back({"inset shadow", fill()});
        cases.back().command.shadowPass = cases.back().command.insetShadowPass = true;
        cases.back().command.shadowBlur = 10;

        // glFinish inside the timing makes each figure include the GPU work and the driver's
        // compile or JIT, not just command submission.
        const auto timed = [](auto&& draw) {
            const auto t0 = std::chrono::steady_clock::now();
            draw();
            glFinish();
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        };
        std::printf("first use of each program in a fresh context (first draw minus second draw):\n");
        double total = 0;
        // Each case draws twice: the second draw reuses the compiled program, so first minus
        // second is the first-use cost.
        for (const Case& c : cases) {
            const auto draw = [&] { gl.drawRects(c.command, 128, 128); };
            const double first = timed(draw);
            const double again = timed(draw);
            total += first - again;
            std::printf("  %-16s %7.2f ms\n", c.name, first - again);
        }
        // Six vertices of five floats each, two triangles over a 32 x 32 square, sampling a 1 x 1
        // gray atlas whose single coverage byte is 255.
        const std::vector<float> glyph{8, 8, 0, 0, 0, 40, 8, 1, 0, 0, 40, 40, 1, 1, 0,
                                       8, 8, 0, 0, 0, 40, 40, 1, 1, 0, 8, 40, 0, 1, 0};
        const unsigned char coverage = 255;
        core::render::TextDrawBatch batch;
        batch.vertices = glyph.data();
        batch.floatCount = glyph.size();
        batch.color = {0, 0, 0, 1};
        batch.grayAtlas = {0, 1, 1, 1, 1, &coverage};
        const auto text = [&] { gl.drawText(batch, 128, 128); };
        const double textFirst = timed(text) - timed(text);
        total += textFirst;
        std::printf("  %-16s %7.2f ms\n", "text", textFirst);
        const unsigned char white[4] = {255, 255, 255, 255};
        core::render::TextureHandle* texture = gl.createTexture(white, 1, 1);
        // Six vertices of seven floats each, two triangles over the same square, drawn with a 1 x
        // 1 white texture.
        const std::vector<float> imageQuad{8, 8, 1, 8, 8, 0, 0,  40, 8, 1, 40, 8, 1, 0,  40, 40, 1, 40, 40, 1, 1,
                                           8, 8, 1, 8, 8, 0, 0,  40, 40, 1, 40, 40, 1, 1, 8, 40, 1, 8, 40, 0, 1};
        core::render::ImageDraw image;
        image.vertices = imageQuad.data();
        image.floatCount = static_cast<int>(imageQuad.size());
        image.clip = {8, 8, 32, 32};
        image.radius = 4;
        const auto drawImage = [&] { gl.drawImage(texture, image, 128, 128); };
        const double imageFirst = timed(drawImage) - timed(drawImage);
        total += imageFirst;
        std::printf("  %-16s %7.2f ms\n  %-16s %7.2f ms\n", "image", imageFirst, "all", total);
        gl.destroyTexture(texture);
        gl.releaseCanvas();
    }
    glfwDestroyWindow(window);
}

}  // namespace

int main() {
    if (glfwInit() != GLFW_TRUE) {
        std::fprintf(stderr, "mods_page_bench: no display (run under xvfb-run)\n");
        return 1;
    }
    // The context hints must be set before glfwCreateWindow for the window to get the context the
    // backend expects.
    core::render::opengl::requestContextHints();
    GLFWwindow* window = glfwCreateWindow(kW, kH, "mods page bench", nullptr, nullptr);
    if (window == nullptr) return 1;
    auto gl = std::make_unique<core::render::opengl::OpenGLRenderBackend>(window);
    if (!gl->initialize()) return 1;
    // A swap interval of 0 keeps the present from waiting for vertical sync, so present times are
    // not tied to the refresh rate.
    glfwSwapInterval(0);
    // Installed before any build, since layout measures the records' text.
    core::dsl::installTextMeasurer();

    std::printf("mods page %dx%d, UI-thread CPU medians\n", kW, kH);
    const Figures small = measure(*gl, 50);
    print(50, small);
    const Figures large = measure(*gl, 1000);
    print(1000, large);
    // Returns 0 when the 50-mod figure is 0, rather than dividing by zero.
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
    std::printf("1000 / 50: build %.2f x, switch %.2f x, wheel %.2f x (target ≤ 1.5 x)\n",
                ratio(large.build, small.build), ratio(large.switchFrame, small.switchFrame),
                ratio(large.wheelCpu, small.wheelCpu));
    std::fflush(stdout);
    printFirstUse();
    std::fflush(stdout);
    // printFirstUse made its own window's context current, so the main backend's context is
    // restored before its canvas is released.
    gl->makeCurrent();

    gl->releaseCanvas();
    gl.reset();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
