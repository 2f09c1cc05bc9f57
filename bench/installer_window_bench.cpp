// The installer window (run under xvfb-run):
// 1. build + layout of the window (snapshot copy, compose, layout) with 1,000 queued folders, median
//    and 95th percentile over 200 builds (target: median <= 3 ms);
// 2. wake-ups of the UI thread per change the window shows, while a private queue installs a ZIP of
//    2,000 files (target: at most one);
// 3. the frame time of the UI thread while the window shows the install of that ZIP, 95th percentile
//    (target <= 16 ms): from the start of a pass of the main loop that painted to the end of its
//    present, split into the UI thread's own part (wake-up, rebuild, layout, paint commands), the wait
//    for the rasteriser (glFinish) and the present (the swap), with the UI thread's CPU time and its
//    time waiting for a core beside them. The loop blocks between frames as in the program (woken by
//    the queue); the install's own duration is given beside the one without a window;
// 4. the process's CPU time over wall time with the window open and idle after the batch (target < 1 %).
//
// Usage: installer_window_bench [files in the ZIP] [work folder]
// PLEXO_BENCH_FRAMES=1 also prints every frame of 3 with its dirty and copied pixels.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "app/main_loop.h"
#include "bench/bench_support.h"
#include "core/dsl/paint_stats.h"
#include "core/dsl/ui.h"
#include "pages/install_queue.h"
#include "pages/installer/installer_model.h"
#include "pages/installer/installer_window.h"
#include "tests/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::bench;
using plexo::installer::InstallItem;
using plexo::installer::InstallQueue;
using plexo::installer::ItemState;
using plexo::installer::QueueSnapshot;

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Time the calling thread spent runnable but waiting for a core (the second field of schedstat).
double thread_runqueue_ms() {
    std::ifstream in("/proc/thread-self/schedstat");
    unsigned long long running = 0, waiting = 0;
    in >> running >> waiting;
    return static_cast<double>(waiting) / 1e6;
}

// What the swaps of one pass cost; filled by the glfwSwapBuffers below.
struct SwapTimes {
    int swaps = 0;
    Clock::time_point first_finish_start;
    Clock::time_point last_swap_end;
    double finish_ms = 0;
    double swap_ms = 0;
};
SwapTimes g_swaps;

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool all_inspected(const QueueSnapshot& s) {
    for (const InstallItem& item : s.items)
        if (item.state == ItemState::Inspecting) return false;
    return true;
}

// A program folder with the game's folder index, and a game folder whose files the package replaces.
struct Setup {
    fs::path program;
    fs::path game;
    fs::path zip;
};

Setup make_setup(const fs::path& work, int files) {
    Setup s{work / "program", work / "game", work / "package.zip"};
    write_file(s.program / "data/folder_index.txt", "00\n");
    std::vector<plexo::testing::ZipEntryInput> entries;
    entries.push_back(plexo::testing::zipFile("mod.json", R"({"name": "bench", "txt": ""})"));
    for (int i = 0; i < files; ++i) {
        char relative[64];
        std::snprintf(relative, sizeof relative, "%02x/d%03d/file%05d.bin", i % 20, i / 100, i);
        write_file(s.game / "0000" / relative, std::string(4096, 'g'));
        entries.push_back(plexo::testing::zipFile(std::string("0000/") + relative, std::string(4096, 'm')));
    }
    plexo::testing::writeZip(s.zip, entries);
    return s;
}

// 1. Build + layout with 1,000 queued folders.
bool bench_build(const fs::path& work) {
    const fs::path program = work / "program-list";
    write_file(program / "data/folder_index.txt", "00\n");
    std::vector<fs::path> folders;
    for (int i = 0; i < 1000; ++i) {
        const fs::path folder = work / "folders" / ("mod-" + std::to_string(i));
        write_file(folder / "mod.json", R"({"name": "folder", "txt": ""})");
        write_file(folder / "0000/00/x.bin", "x");
        folders.push_back(folder);
    }
    InstallQueue& queue = plexo::installer::install_queue();
    if (queue.add_sources(folders, program).added != 1000) {
        std::fprintf(stderr, "the 1,000 folders were not queued\n");
        return false;
    }
    if (!wait_for([&] { return all_inspected(queue.snapshot()); }, std::chrono::seconds(120))) {
        std::fprintf(stderr, "inspection did not finish\n");
        return false;
    }
    auto options = std::make_shared<const plexo::installer::InstallerWindowOptions>(
        plexo::installer::InstallerWindowOptions{program, [] { return fs::path(); }, {}});
    core::dsl::Ui ui("installer", [options](core::dsl::Ui& u, const core::dsl::Screen& screen) {
        plexo::installer::compose_installer(u, screen, options);
    });
    const core::dsl::Screen screen{plexo::installer::kInstallerWidth, plexo::installer::kInstallerHeight};
    for (int i = 0; i < 10; ++i) ui.build(screen);
    std::vector<double> times;
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        ui.build(screen);
        times.push_back(seconds_since(start) * 1000);
    }
    int rows = 0;
    for (int i = 0; i < 1000; ++i)
        if (ui.find("installer.item." + std::to_string(i) + ".name") != nullptr) ++rows;
    std::printf("build + layout, 1,000 queued items: median %.3f ms, p95 %.3f ms (%d rows built; target: median <= 3 ms)\n",
                median(times), percentile(times, 0.95), rows);
    queue.clear_items();
    return true;
}

// 2. Wake-ups per shown change during an install, on a queue of the bench's own.
bool bench_wakeups(const Setup& setup, const fs::path& work, int files) {
    // What the window shows of the queue: each item's state and percentage, and whether a batch runs.
    using Shown = std::pair<bool, std::vector<std::tuple<ItemState, int>>>;
    std::mutex mutex;
    std::vector<Shown> wakes;
    std::unique_ptr<InstallQueue> queue;
    queue = std::make_unique<InstallQueue>([&] {
        const QueueSnapshot s = queue->snapshot();
        Shown shown{s.installing, {}};
        for (const InstallItem& item : s.items)
            shown.second.emplace_back(item.state, static_cast<int>(std::lround(item.progress * 100.0f)));
        std::lock_guard lock(mutex);
        wakes.push_back(std::move(shown));
    });
    const fs::path program = work / "program-wakeups";
    write_file(program / "data/folder_index.txt", "00\n");
    queue->add_sources({setup.zip}, program);
    if (!wait_for([&] { return all_inspected(queue->snapshot()); }, std::chrono::seconds(60))) return false;
    {
        std::lock_guard lock(mutex);
        wakes.clear();
    }
    const auto install_start = Clock::now();
    const double install_cpu0 = process_cpu_seconds();
    queue->start_batch(setup.game, program);
    wait_for([&] { return !queue->snapshot().installing; }, std::chrono::seconds(300));
    const double install_seconds = seconds_since(install_start);
    const double install_cpu = process_cpu_seconds() - install_cpu0;
    queue->shutdown();
    const QueueSnapshot end = queue->snapshot();
    if (end.items.empty() || end.items[0].state != ItemState::Installed) {
        std::fprintf(stderr, "install failed: %s\n", end.items.empty() ? "" : end.items[0].message.c_str());
        return false;
    }
    std::lock_guard lock(mutex);
    std::size_t changes = 0;
    Shown previous;
    for (const Shown& shown : wakes) {
        if (shown != previous) ++changes;
        previous = shown;
    }
    std::printf("wake-ups during the install of %d files (no window: %.2f s, %.2f s of CPU): %zu for %zu shown "
                "changes (%.2f per change; target <= 1)\n",
                files, install_seconds, install_cpu, wakes.size(), changes,
                changes == 0 ? 0.0 : static_cast<double>(wakes.size()) / static_cast<double>(changes));
    return true;
}

// 3 and 4. Frames of the real window during the install, then idle.
bool bench_window(const Setup& setup, const fs::path& work) {
    const fs::path program = work / "program-window";
    write_file(program / "data/folder_index.txt", "00\n");
    std::atomic<bool> spin{true};
    app::MainLoopOptions options;
    options.beforeIdleWait = [&spin] {
        if (spin.load()) glfwPostEmptyEvent();
    };
    app::MainLoop loop(std::move(options));
    if (!loop.start()) {
        std::fprintf(stderr, "no window (run under xvfb-run)\n");
        return false;
    }
    plexo::installer::open_installer_window({program, [game = setup.game] { return game; }, {}}, {setup.zip});
    InstallQueue& queue = plexo::installer::install_queue();
    const auto ready = [&] {
        const QueueSnapshot s = queue.snapshot();
        return !s.items.empty() && s.items[0].state == ItemState::Ready;
    };
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while ((!ready() || loop.secondaryWindows().size() == 0) && Clock::now() < deadline) loop.runPass();
    if (!ready()) {
        std::fprintf(stderr, "the package was not inspected\n");
        return false;
    }
    for (int i = 0; i < 10; ++i) loop.runPass();
    // From here the loop blocks in its event wait until the queue wakes it, as in the program.
    spin = false;
    struct Frame {
        double total, ui, ui_cpu, runqueue, raster, present;
        std::uint64_t dirty_pixels, copied_pixels;
    };
    std::vector<Frame> frames;
    int passes = 0;
    const auto install_start = Clock::now();
    queue.start_batch(setup.game, program);
    while (queue.snapshot().installing) {
        core::dsl::publishPaintStats({});
        g_swaps = {};
        const auto start = Clock::now();
        const double cpu0 = thread_cpu_ms();
        const double rq0 = thread_runqueue_ms();
        loop.runPass();
        ++passes;
        if (g_swaps.swaps == 0) continue;
        const double cpu1 = thread_cpu_ms();
        const double rq1 = thread_runqueue_ms();
        const double total = std::chrono::duration<double, std::milli>(g_swaps.last_swap_end - start).count();
        const double ui = std::chrono::duration<double, std::milli>(g_swaps.first_finish_start - start).count();
        // The thread's CPU over the whole pass (the swaps' own CPU is small: the copy of the dirty area).
        frames.push_back({total, ui, cpu1 - cpu0, rq1 - rq0, g_swaps.finish_ms, g_swaps.swap_ms,
                          core::dsl::lastPaintStats().dirtyPixels, core::dsl::lastPaintStats().copiedPixels});
    }
    const double install_seconds = seconds_since(install_start);
    const QueueSnapshot end = queue.snapshot();
    if (end.items.empty() || end.items[0].state != ItemState::Installed) {
        std::fprintf(stderr, "install failed: %s\n", end.items.empty() ? "" : end.items[0].message.c_str());
        return false;
    }
    const auto column = [&frames](double Frame::*field) {
        std::vector<double> values;
        for (const Frame& f : frames) values.push_back(f.*field);
        return values;
    };
    const auto line = [&](const char* name, double Frame::*field) {
        const std::vector<double> values = column(field);
        std::printf("  %-34s median %7.2f ms, p95 %7.2f ms, max %7.2f ms\n", name, median(values),
                    percentile(values, 0.95), percentile(values, 1.0));
    };
    std::vector<double> dirty;
    for (const Frame& f : frames) dirty.push_back(static_cast<double>(f.dirty_pixels));
    std::printf("frames during the install (%.2f s): %zu painted of %d passes, median dirty area %.0f px "
                "(target: p95 <= 16 ms)\n",
                install_seconds, frames.size(), passes, median(dirty));
    if (std::getenv("PLEXO_BENCH_FRAMES") != nullptr) {
        for (const Frame& f : frames)
            std::printf("    frame %7.2f  ui %7.2f  cpu %6.2f  runqueue %6.2f  raster %6.2f  present %6.2f  dirty %llu copied %llu\n",
                        f.total, f.ui, f.ui_cpu, f.runqueue, f.raster, f.present,
                        static_cast<unsigned long long>(f.dirty_pixels), static_cast<unsigned long long>(f.copied_pixels));
    }
    line("frame (pass start to present end)", &Frame::total);
    line("UI thread until glFinish (wall)", &Frame::ui);
    line("UI thread CPU in the pass", &Frame::ui_cpu);
    line("UI thread waiting for a core", &Frame::runqueue);
    line("raster wait (glFinish)", &Frame::raster);
    line("present (swap)", &Frame::present);

    // Idle: the loop blocks in its event wait; a helper wakes it four times a second to let it end.
    spin = true;
    for (int i = 0; i < 20; ++i) loop.runPass();
    spin = false;
    std::atomic<bool> done{false};
    std::thread ticker([&done] {
        for (int i = 0; i < 12; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            glfwPostEmptyEvent();
        }
        done = true;
        glfwPostEmptyEvent();
    });
    const double cpu0 = process_cpu_seconds();
    const auto wall0 = Clock::now();
    while (!done.load()) loop.runPass();
    const double cpu = process_cpu_seconds() - cpu0;
    const double wall = seconds_since(wall0);
    ticker.join();
    std::printf("idle with the window open after the batch: %.2f %% CPU over %.1f s (target < 1 %%)\n",
                100.0 * cpu / wall, wall);
    queue.clear_items();
    return true;
}

}  // namespace

// The bench's own glfwSwapBuffers, found before GLFW's by the program's calls: it first waits for the
// rasteriser (glFinish), so the swap after it is the present alone. The backend presents through this
// call only, with the window's context current.
extern "C" void glfwSwapBuffers(GLFWwindow* window) {
    using Swap = void (*)(GLFWwindow*);
    using Finish = void (*)();
    static const auto real = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "glfwSwapBuffers"));
    const auto finish = reinterpret_cast<Finish>(glfwGetProcAddress("glFinish"));
    const auto start = Clock::now();
    if (finish != nullptr) finish();
    const auto finished = Clock::now();
    real(window);
    const auto end = Clock::now();
    if (g_swaps.swaps++ == 0) g_swaps.first_finish_start = start;
    g_swaps.last_swap_end = end;
    g_swaps.finish_ms += std::chrono::duration<double, std::milli>(finished - start).count();
    g_swaps.swap_ms += std::chrono::duration<double, std::milli>(end - finished).count();
}

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
    const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    const fs::path work = make_work_folder(base, "plexo-installer-window-bench-");
    if (work.empty()) return 1;
    const Setup setup = make_setup(work, files);
    std::printf("package: %d files x 4 KiB\n", files);
    const bool ok = bench_build(work) && bench_wakeups(setup, work, files) && bench_window(setup, work);
    plexo::installer::install_queue().shutdown();
    fs::remove_all(work);
    return ok ? 0 : 1;
}
