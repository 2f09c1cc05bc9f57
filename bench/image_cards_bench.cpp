// Pictures in a long list (run under xvfb-run): 1,000 cards, each showing its own 800 x 600 JPEG served
// by a loopback HTTP server, four to a row in the scroll view's fixed-row mode of a 1440 x 900 window.
// The list is scrolled to the end at 60 frames a second, left there until the pictures in view have
// arrived, scrolled back to the top, and then the page is left. Prints:
//   - the decoded pixel bytes alive at most, and at most beyond the bytes of the cards meeting the
//     viewport (target: never more than 64 MiB beyond them);
//   - the decoded bytes alive after leaving the page (target: 0);
//   - the process's resident memory at the start, at its peak and after leaving;
//   - the load average.
// `image_cards_bench [cards] [--large [side]]`: with --large (default 48 cards) every card's picture
// is a side x side PNG (default 5,120), each under a URL of its own, as a misbehaving catalogue
// serves them; then the target is a peak resident memory below the resting one (the window open,
// nothing decoded) plus 150 MB.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "components/scroll_view.h"
#include "core/dsl/background_jobs.h"
#include "core/dsl/image_jobs_host.h"
#include "core/dsl/text_node.h"
#include "core/dsl/ui.h"
#include "core/render/current_backend.h"
#include "core/render/image_cache.h"
#include "core/render/image_primitive.h"
#include "core/render/opengl/opengl_render_backend.h"
#include "core/util/large_blocks.h"
#include "tests/support/http_server.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using core::dsl::NodeKind;

constexpr int kW = 1440, kH = 900;
constexpr int kColumns = 4;
int cardCount = 1000;
int rowCount = cardCount / kColumns;
constexpr float kRowHeight = 250, kCardW = 340, kImageH = 190;
constexpr int kPictureW = 800, kPictureH = 600;
constexpr double kPictureBytes = double(kPictureW) * kPictureH * 4;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kLargePeakTargetBytes = 150e6;

// A picture of its own for card `i`: a gradient whose colours and stripes depend on i.
std::vector<unsigned char> picture(int i) {
    std::vector<unsigned char> px(static_cast<std::size_t>(kPictureW) * kPictureH * 4);
    for (int y = 0; y < kPictureH; ++y) {
        for (int x = 0; x < kPictureW; ++x) {
            unsigned char* p = px.data() + (static_cast<std::size_t>(y) * kPictureW + x) * 4;
            p[0] = static_cast<unsigned char>((x / 3 + i * 37) % 256);
            p[1] = static_cast<unsigned char>((y / 3 + i * 91) % 256);
            p[2] = static_cast<unsigned char>(((x + y) / (4 + i % 13)) % 2 ? 220 : 40);
            p[3] = 255;
        }
    }
    return px;
}

long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    }
    return -1;
}

class WheelWindow final : public core::dsl::UiWindow {
public:
    double wheel = 0;
    core::dsl::FrameInput takeInput(core::dsl::InputAccess) override {
        core::dsl::FrameInput in;
        in.pointer.x = kW / 2.0;
        in.pointer.y = kH / 2.0;
        in.scroll.y = wheel;
        return in;
    }
    void setCursor(core::dsl::CursorShape) override {}
    void setImeCaretRect(const core::Rect&) override {}
    void setClipboardText(std::string_view) override {}
};

}  // namespace

int main(int argc, char** argv) {
    bool large = false;
    int largeSide = 5120;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (auto it = std::find(args.begin(), args.end(), "--large"); it != args.end()) {
        large = true;
        cardCount = 48;
        if (it + 1 != args.end() && std::atoi((it + 1)->c_str()) > 0) {
            largeSide = std::atoi((it + 1)->c_str());
            args.erase(it + 1);
        }
        args.erase(std::find(args.begin(), args.end(), "--large"));
    }
    if (!args.empty()) cardCount = std::max(std::atoi(args[0].c_str()) / kColumns, 8) * kColumns;
    rowCount = cardCount / kColumns;
    core::util::returnLargeBlocksToTheSystem();  // as the program does
    if (glfwInit() != GLFW_TRUE) {
        std::fprintf(stderr, "image_cards_bench: no display (run under xvfb-run)\n");
        return 1;
    }
    core::render::opengl::requestContextHints();
    GLFWwindow* window = glfwCreateWindow(kW, kH, "image cards bench", nullptr, nullptr);
    if (window == nullptr) return 1;
    auto backend = std::make_unique<core::render::opengl::OpenGLRenderBackend>(window);
    if (!backend->initialize()) return 1;
    glfwSwapInterval(0);
    core::dsl::installTextMeasurer();
    core::dsl::installImageJobs();
    // The downloads go to a temporary folder of this run's own: the usual one is shared by every
    // process of the user, and a test clearing it meanwhile would make every picture download again.
    plexo::testing::TempDir dir;
    std::filesystem::create_directory(dir / "tmp");
    std::filesystem::permissions(dir / "tmp", std::filesystem::perms::owner_all);
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    core::render::image::clearImageCaches();

    plexo::testing::HttpServer server;
    std::vector<std::string> urls;
    double servedBytes = 0;
    if (large) {
        // One file served under a URL per card: every card downloads and decodes a picture of its own.
        std::printf("writing a %dx%d PNG for %d cards...\n", largeSide, largeSide, cardCount);
        std::fflush(stdout);
        std::vector<unsigned char> px(static_cast<std::size_t>(largeSide) * static_cast<std::size_t>(largeSide) * 4);
        for (int y = 0; y < largeSide; ++y) {
            for (int x = 0; x < largeSide; ++x) {
                unsigned char* p = px.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(largeSide) + x) * 4;
                p[0] = static_cast<unsigned char>(x * 255 / largeSide);
                p[1] = static_cast<unsigned char>(y * 255 / largeSide);
                p[2] = ((x / 256 + y / 256) % 2) ? 200 : 60;
                p[3] = 255;
            }
        }
        const std::string png = plexo::testing::encodePng(largeSide, largeSide, px);
        px = {};
        plexo::testing::writeFile(dir / "large.png", png);
        servedBytes = static_cast<double>(png.size()) * cardCount;
        plexo::testing::HttpResponse response;
        response.headers = {{"Content-Type", "image/png"}};
        response.bodyFile = dir / "large.png";
        for (int i = 0; i < cardCount; ++i) {
            const std::string name = "card-" + std::to_string(i) + ".png";
            server.setRoute("/" + name, response);
            urls.push_back(server.url("/" + name));
        }
    } else {
        std::printf("writing %d distinct %dx%d JPEG pictures...\n", cardCount, kPictureW, kPictureH);
        std::fflush(stdout);
        for (int i = 0; i < cardCount; ++i) {
            const std::string name = "card-" + std::to_string(i) + ".jpg";
            const std::string jpeg = plexo::testing::encodeJpeg(kPictureW, kPictureH, picture(i), 80);
            servedBytes += static_cast<double>(jpeg.size());
            plexo::testing::writeFile(dir / name, jpeg);
            plexo::testing::HttpResponse response;
            response.headers = {{"Content-Type", "image/jpeg"}};
            response.bodyFile = dir / name;
            server.setRoute("/" + name, response);
            urls.push_back(server.url("/" + name));
        }
    }
    // With --large the window first rests with every card showing one small local picture, so the
    // resting figure holds everything of the page but the large pictures.
    const std::filesystem::path small = dir / "small.png";
    plexo::testing::writeFile(small, plexo::testing::encodePng(64, 64, plexo::testing::solidRgba(64, 64, {90, 120, 200, 255})));
    bool resting = large;
    long rssStart = statusKiB("VmRSS:");

    bool onPage = true;
    core::dsl::Ui ui("bench", [&](core::dsl::Ui& u, const core::dsl::Screen& screen) {
        if (!onPage) {
            core::dsl::Node& empty = u.node(NodeKind::Rect, "elsewhere");
            empty.width = core::dsl::fixedSize(screen.width);
            empty.height = core::dsl::fixedSize(screen.height);
            return;
        }
        components::ScrollViewProps props;
        props.id = "cards";
        props.width = screen.width;
        props.height = screen.height;
        props.rowCount = rowCount;
        props.rowHeight = kRowHeight;
        props.wheelStep = kRowHeight / 2;
        props.row = [&urls, &resting, &small](core::dsl::Ui& r, int row, float width) {
            const float gap = (width - kColumns * kCardW) / (kColumns + 1);
            for (int c = 0; c < kColumns; ++c) {
                const int i = row * kColumns + c;
                const std::string id = "card." + std::to_string(i);
                core::dsl::Node& card = r.node(NodeKind::Rect, id);
                card.hasX = card.hasY = true;
                card.x = gap + static_cast<float>(c) * (kCardW + gap);
                card.y = 10;
                card.width = core::dsl::fixedSize(kCardW);
                card.height = core::dsl::fixedSize(kRowHeight - 20);
                card.fillColor = {1, 1, 1, 1};
                card.radius = 14;
                core::dsl::NodeBuilder{r, card}.children([&] {
                    core::dsl::Node& image = r.node(NodeKind::Image, id, ".picture");
                    image.hasX = image.hasY = true;
                    image.x = 10;
                    image.y = 10;
                    image.width = core::dsl::fixedSize(kCardW - 20);
                    image.height = core::dsl::fixedSize(kImageH);
                    image.radius = 10;
                    image.imageSource = resting ? small.string() : urls[static_cast<std::size_t>(i)];
                });
            }
        };
        components::scrollView(u, props);
    });

    WheelWindow input;
    bool forceBuild = false;
    auto next = Clock::now();
    double maxAlive = 0, maxBeyond = 0;
    int frames = 0;
    const auto frame = [&] {
        std::this_thread::sleep_until(next);
        next = std::max(next + std::chrono::microseconds(16667), Clock::now() - std::chrono::milliseconds(50));
        const bool rebuild = core::dsl::drainCompletions();
        core::dsl::UpdateParams params;
        params.dt = 1.0f / 60;
        params.framebufferWidth = kW;
        params.framebufferHeight = kH;
        params.force = rebuild || std::exchange(forceBuild, false);
        backend->makeCurrent();
        if (ui.update(&input, params)) {
            backend->beginFrame({kW, kH, 1});
            core::render::CurrentBackendScope scope(backend.get());
            ui.paint({kW, kH, 1, {0.95f, 0.95f, 0.97f, 1}});
            backend->present();
        }
        ++frames;
        const double alive = static_cast<double>(core::render::image::imageCacheCounters().decodedBytesAlive);
        const core::dsl::ScrollState* scroll = ui.scrollState("cards");
        double visible = 0;
        if (onPage && scroll != nullptr) {
            const int first = static_cast<int>(std::floor(scroll->offset / kRowHeight));
            const int last = std::min(rowCount - 1, static_cast<int>(std::floor((scroll->offset + kH) / kRowHeight)));
            visible = double(last - first + 1) * kColumns * kPictureBytes;
        }
        maxAlive = std::max(maxAlive, alive);
        maxBeyond = std::max(maxBeyond, alive - visible);
        return scroll != nullptr ? scroll->offset : 0.0f;
    };
    const auto settle = [&](std::chrono::seconds limit) {
        const auto until = Clock::now() + limit;
        std::uint64_t finished = ~0ull;
        int still = 0;
        while (Clock::now() < until && still < 60) {
            frame();
            // Quiet: no decode finished since the last frame, and none is running (a large one takes
            // longer than the 60 frames waited for).
            const auto counters = core::render::image::imageCacheCounters();
            const std::uint64_t now = counters.decodesFinished;
            const bool running = counters.decodesStarted > counters.decodesFinished + counters.decodesSkipped;
            still = now == finished && !running ? still + 1 : 0;
            finished = now;
        }
    };

    // A large picture takes seconds to decode, and many wait for room.
    const auto settleLimit = std::chrono::seconds(large ? 600 : 20);
    if (resting) {
        for (int i = 0; i < 10; ++i) frame();
        settle(std::chrono::seconds(20));
        resting = false;
        forceBuild = true;
        // The peak from here on: the page at rest is the baseline, the large pictures are measured.
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        rssStart = statusKiB("VmRSS:");
    }
    const auto start = Clock::now();
    for (int i = 0; i < 10; ++i) frame();
    settle(settleLimit);
    const float end = static_cast<float>(rowCount) * kRowHeight - kH;
    input.wheel = -1;
    while (frame() < end - 0.5f && Clock::now() - start < std::chrono::minutes(15)) {
    }
    input.wheel = 0;
    settle(settleLimit);
    const double aliveAtEnd = static_cast<double>(core::render::image::imageCacheCounters().decodedBytesAlive);
    const long rssAtEnd = statusKiB("VmRSS:");
    const int texturesAtEnd = core::render::image::sharedImageTextures(*backend);
    input.wheel = 1;
    while (frame() > 0.5f && Clock::now() - start < std::chrono::minutes(30)) {
    }
    input.wheel = 0;
    const double scrollS = std::chrono::duration<double>(Clock::now() - start).count();

    onPage = false;
    forceBuild = true;
    settle(std::chrono::seconds(20));
    for (int i = 0; i < 20; ++i) frame();
    const auto counters = core::render::image::imageCacheCounters();
    const long rssAfter = statusKiB("VmRSS:");
    const long rssPeak = statusKiB("VmHWM:");
    const int texturesAfter = core::render::image::sharedImageTextures(*backend);
    // What of the resident memory the allocator keeps for reuse rather than anybody holding it.
    malloc_trim(0);
    const long rssTrimmed = statusKiB("VmRSS:");

    if (large) {
        std::printf("%d cards of %dx%d PNG (%.1f MiB served), %d frames in %.1f s down and back (wheel half a row a frame)\n",
                    cardCount, largeSide, largeSide, servedBytes / kMiB, frames, scrollS);
        std::printf("  decoded bytes alive: max %.1f MiB (budget %.0f MiB); resting at the end %.1f MiB\n", maxAlive / kMiB,
                    static_cast<double>(core::render::image::imageBudget()) / kMiB, aliveAtEnd / kMiB);
        const double peakOver = (rssPeak - rssStart) * 1024.0;
        std::printf("  peak RSS %.1f MB over the resting %.1f MB (target < %.0f MB): %s\n", peakOver / 1e6, rssStart * 1024.0 / 1e6,
                    kLargePeakTargetBytes / 1e6, peakOver < kLargePeakTargetBytes ? "met" : "MISSED");
    } else {
        std::printf("%d cards of %dx%d JPEG (%.1f MiB served), %d frames in %.1f s down and back (wheel half a row a frame)\n",
                    cardCount, kPictureW, kPictureH, servedBytes / kMiB, frames, scrollS);
        std::printf("  decoded bytes alive: max %.1f MiB; max beyond the cards meeting the viewport %.1f MiB (target <= 64 MiB)\n",
                    maxAlive / kMiB, maxBeyond / kMiB);
        std::printf("  resting at the end: %.1f MiB alive (%d rows x %d cards of %.2f MiB meet the viewport)\n", aliveAtEnd / kMiB,
                    static_cast<int>(std::ceil(kH / kRowHeight)) + 1, kColumns, kPictureBytes / kMiB);
    }
    std::printf("  after leaving the page: %llu bytes alive (target 0)\n",
                static_cast<unsigned long long>(counters.decodedBytesAlive));
    std::printf("  decodes started %llu, finished %llu, skipped %llu; downloads %llu\n",
                static_cast<unsigned long long>(counters.decodesStarted),
                static_cast<unsigned long long>(counters.decodesFinished),
                static_cast<unsigned long long>(counters.decodesSkipped),
                static_cast<unsigned long long>(counters.downloadsStarted));
    std::printf("  textures: %d resting at the end, %d after leaving\n", texturesAtEnd, texturesAfter);
    std::printf("  RSS: start %.1f MiB, peak %.1f MiB, resting at the end %.1f MiB, after leaving %.1f MiB, after malloc_trim %.1f MiB\n",
                rssStart / 1024.0, rssPeak / 1024.0, rssAtEnd / 1024.0, rssAfter / 1024.0, rssTrimmed / 1024.0);
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::printf("  load average: %s\n", load.c_str());
    std::fflush(stdout);

    core::dsl::shutdownJobs();
    {
        core::render::CurrentBackendScope scope(backend.get());
        ui.release(core::dsl::ReleaseScope::Everything);
    }
    core::render::image::clearImageCaches();
    backend.reset();
    glfwDestroyWindow(window);
    return 0;
}
