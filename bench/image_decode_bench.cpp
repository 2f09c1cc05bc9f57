// Image decoding beside an animating window (run under xvfb-run): the developer gallery animates in a
// 1440 x 900 window at 60 frames a second while 50 pictures of 3000 x 2000 (JPEG) decode on the
// background jobs. Prints, against the same frames without decoding:
//   - the median and p99 CPU time of the UI thread per frame (drain + update + paint + present);
//     target: median + at most 1 ms, no frame over 33 ms;
//   - how long a page's job posted in the middle of the batch waited for a worker;
//     target: at most two decodes' time (decodes take at most two pool workers, one task each).
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "app/gallery/gallery.h"
#include "core/dsl/background_jobs.h"
#include "core/dsl/image_jobs_host.h"
#include "core/dsl/text_node.h"
#include "core/dsl/ui.h"
#include "core/render/current_backend.h"
#include "core/render/decode/image_decode.h"
#include "core/render/image_cache.h"
#include "core/render/opengl/opengl_render_backend.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reads the CPU time this thread alone has used, in milliseconds. Time spent in sleep_until and
// work done on the decode workers never shows up in it, so the difference across one frame is the
// UI thread's own cost.
double threadMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Fills a w × h RGBA buffer with diagonal bands, a vertical ramp and a sloped pattern, so the
// encoder has real detail to compress and the decoder real work; alpha is always opaque.
std::vector<unsigned char> photo(int w, int h) {
    std::vector<unsigned char> out(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned char* p = out.data() + (static_cast<std::size_t>(y) * w + x) * 4;
            p[0] = static_cast<unsigned char>((x / 7 + y / 5) % 256);
            // Row y over height h, scaled by 255: the green channel ramps from 0 at the top to
            // just under 255 at the bottom row.
            p[1] = static_cast<unsigned char>(static_cast<double>(y) / h * 255);
            p[2] = static_cast<unsigned char>((x * 3 + y) % 256);
            p[3] = 255;
        }
    }
    return out;
}

}  // namespace

int main() {
    constexpr int W = 1440, H = 900, kPictures = 50;
    if (glfwInit() != GLFW_TRUE) {
        std::fprintf(stderr, "no display (run under xvfb-run)\n");
        return 1;
    }
    core::render::opengl::requestContextHints();
    GLFWwindow* window = glfwCreateWindow(W, H, "image decode bench", nullptr, nullptr);
    if (window == nullptr) return 1;
    auto backend = std::make_unique<core::render::opengl::OpenGLRenderBackend>(window);
    if (!backend->initialize()) return 1;
    // With vsync off, present does not block, and the frame lambda's sleep_until alone paces the
    // frames.
    glfwSwapInterval(0);
    core::dsl::installTextMeasurer();
    core::dsl::installImageJobs();

    plexo::testing::TempDir dir;
    // The JPEG is encoded once at quality 90, and the loop below copies it 49 times. Every picture
    // has the same bytes but a path of its own, and the batch asks for each path separately.
    plexo::testing::writeFile(dir / "p0.jpg", plexo::testing::encodeJpeg(3000, 2000, photo(3000, 2000), 90));
    std::vector<std::string> sources{(dir / "p0.jpg").string()};
    for (int i = 1; i < kPictures; ++i) {
        fs::copy_file(dir / "p0.jpg", dir / ("p" + std::to_string(i) + ".jpg"));
        sources.push_back((dir / ("p" + std::to_string(i) + ".jpg")).string());
    }
    // A synchronous decode of the first file, whose result is thrown away, times one decode alone.
    // This figure is the yardstick for the page job's wait below.
    const auto d0 = Clock::now();
    (void)core::render::image::decodeStaticImageFile(sources[0]);
    const double decodeMs = std::chrono::duration<double, std::milli>(Clock::now() - d0).count();

    // Animation stays on, so the frames carry real drawing work both with and without decoding.
    auto state = std::make_shared<app::gallery::GalleryState>();
    state->animate = true;
    core::dsl::Ui ui("gallery", app::gallery::galleryCompose(state));

    // One frame as the main loop runs it, paced to 60 per second; the UI thread's CPU time.
    auto next = Clock::now();
    // The extra work runs after drainCompletions and before update, inside the timed span. Next
    // advances by a fixed step with no catch-up clamp, so after an overrun the following sleeps
    // return at once until the schedule is met again.
    const auto frame = [&](const std::function<void()>& extra) {
        std::this_thread::sleep_until(next);
        next += std::chrono::microseconds(16667);
        const double cpu0 = threadMs();
        const bool rebuild = core::dsl::drainCompletions();
        if (extra) extra();
        core::dsl::UpdateParams params;
        params.dt = 1.0f / 60;
        params.framebufferWidth = W;
        params.framebufferHeight = H;
        params.force = rebuild;
        backend->makeCurrent();
        if (ui.update(nullptr, params)) {
            backend->beginFrame({W, H, 1});
            core::render::CurrentBackendScope scope(backend.get());
            ui.paint({W, H, 1, {0.05f, 0.05f, 0.08f, 1}});
            backend->present();
        }
        return threadMs() - cpu0;
    };

    // The first 30 frames warm up and are discarded; the next 300 form the baseline without
    // decoding.
    for (int i = 0; i < 30; ++i) frame({});
    std::vector<double> quiet;
    for (int i = 0; i < 300; ++i) quiet.push_back(frame({}));

    // The batch: every frame asks for every picture not yet collected (as 50 image nodes would)
    // and lets go of what arrived.
    std::vector<bool> done(kPictures, false);
    int collected = 0;
    std::vector<double> busy;
    // These are atomics because the job writes them on a worker thread while main reads them after
    // the batch. A value of −1 means the job never ran.
    std::atomic<double> jobWaitMs{-1};
    std::atomic<long> decodesWaited{-1};
    std::uint64_t finishedAtPost = 0;
    Clock::time_point posted{};
    bool jobPosted = false;
    const auto batchStart = Clock::now();
    while (collected < kPictures && Clock::now() - batchStart < std::chrono::minutes(5)) {
        busy.push_back(frame([&] {
            for (int i = 0; i < kPictures; ++i) {
                if (done[i]) continue;
                auto r = core::render::image::getStaticImage(sources[i], core::render::image::RowOrder::TopDown);
                // An entry counts as collected once it has an image or is no longer loading, so a
                // failed decode also ends its polling.
                if (r.image || !r.loading) {
                    done[i] = true;
                    ++collected;
                }
            }
            // The job is posted once, when a quarter of the pictures are in (50 / 4 = 12). The
            // decodesFinished snapshot taken here lets the job count how many decodes finished
            // between its posting and its start on a worker.
            if (!jobPosted && collected >= kPictures / 4) {
                jobPosted = true;
                posted = Clock::now();
                finishedAtPost = core::render::image::imageCacheCounters().decodesFinished;
                core::dsl::runJob(
                    "bench.page.job", false,
                    [&](const std::atomic<bool>&) {
                        jobWaitMs = std::chrono::duration<double, std::milli>(Clock::now() - posted).count();
                        decodesWaited = static_cast<long>(core::render::image::imageCacheCounters().decodesFinished - finishedAtPost);
                        return true;
                    },
                    [](bool) {});
            }
        }));
    }
    const double batchS = std::chrono::duration<double>(Clock::now() - batchStart).count();

    // The busy median is compared against the quiet median of the same run.
    const double quietMedian = percentile(quiet, 0.5), busyMedian = percentile(busy, 0.5);
    std::printf("gallery animating at 60 fps, %d JPEG pictures of 3000 x 2000 decoding (one decode alone: %.1f ms)\n", kPictures,
                decodeMs);
    std::printf("  without decoding: median %.3f ms, p99 %.3f ms, max %.3f ms CPU per frame (%zu frames)\n", quietMedian,
                percentile(quiet, 0.99), percentile(quiet, 1.0), quiet.size());
    std::printf("  while decoding:   median %.3f ms, p99 %.3f ms, max %.3f ms CPU per frame (%zu frames, batch %.1f s, %d collected)\n",
                busyMedian, percentile(busy, 0.99), percentile(busy, 1.0), busy.size(), batchS, collected);
    // %zd matches the signed difference type that count_if returns.
    std::printf("  median difference %+.3f ms (target <= +1 ms); frames over 33 ms: %zd\n", busyMedian - quietMedian,
                std::count_if(busy.begin(), busy.end(), [](double ms) { return ms > 33; }));
    std::printf("  page job posted mid-batch waited %.1f ms (%.2f x one decode alone); decodes that finished meanwhile: %ld (target <= 2)\n",
                jobWaitMs.load(), jobWaitMs.load() / decodeMs, decodesWaited.load());
    // Jobs are shut down first, because the posted job's lambda refers to this function's locals.
    // The UI is then released, and the backend, built on this window, is destroyed before the
    // window itself.
    core::dsl::shutdownJobs();
    ui.release(core::dsl::ReleaseScope::Everything);
    backend.reset();
    glfwDestroyWindow(window);
    return 0;
}
