// The online page's cost per frame and its wake-ups while a download is stalled.
//
// 1. Build + layout (Ui::build) of the main window on the online page with 60 cards (the list builds
//    only the rows in view), and of the download-progress window with 20 items: median over many
//    frames (target: at most 2 ms each).
// 2. The real main loop on the online page while a download is held by the loopback server after
//    its first bytes: main-loop passes that end in an idle wait, per second (target: at most 5).
//
// Usage (the second figure needs an X display): xvfb-run -a -s "-screen 0 1920x1080x24" online_page_bench
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/main_loop.h"
#include "app/ui_content.h"
#include "app/window_state.h"
#include "core/dsl/background_jobs.h"
#include "core/dsl/ui.h"
#include "pages/app.h"
#include "pages/online/online_model.h"
#include "pages/online/online_page.h"
#include "tests/support/http_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

double medianMs(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // An empty list gives 0. buildMedian always has at least one frame, because main raises frames
    // to at least 1.
    return values.empty() ? 0 : values[values.size() / 2];
}

template <class Build>
double buildMedian(Build build, int frames) {
    std::vector<double> ms;
    // Each call is timed on its own in milliseconds, so the median ignores single slow frames.
    for (int i = 0; i < frames; ++i) {
        const auto t0 = Clock::now();
        build();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return medianMs(std::move(ms));
}

// Ids start at 1000. The long name, the long description and the four tags give each card
// realistic text to lay out.
plexo::online::OnlineMod entry(int i) {
    plexo::online::OnlineMod mod;
    mod.id = std::to_string(1000 + i);
    mod.name = "卡图合集 第" + std::to_string(i) + "号 高清重制版";
    mod.txt = "这是一段比较长的描述文字，介绍这个 MOD 替换了哪些卡图、包含多少张图片以及安装时需要注意的事项。";
    mod.time = "2024-05-01 12:00";
    mod.tags = {"卡图", "高清", "动画", "音效"};
    return mod;
}

// A program folder whose start.ini names an existing game folder, so the App starts without a scan.
fs::path programFolder(const fs::path& root) {
    // P is the program folder and G the game folder. start.ini points game_user_dir at G and marks
    // the steam folder as already scanned.
    const fs::path program = root / "P", game = root / "G";
    writeFile(program / "data/folder_index.txt", "3a\n");
    fs::create_directories(game / "0000");
    writeFile(program / "start.ini",
              "steam_dir=" + root.string() + "\nsteam_dir_scanned=true\ngame_user_dir=" + game.string() + "\n");
    return program;
}

void buildFigures(const fs::path& root, int frames) {
    plexo::pages::AppOptions options;
    options.programDir = programFolder(root / "build");
    plexo::pages::App app(options);
    app.page = plexo::pages::Page::Online;
    plexo::pages::OnlinePageModel& model = *app.onlinePage;
    // Both window hooks do nothing, because this part builds the progress window's Ui itself.
    model.hooks.open_window = [] {};
    model.hooks.close_window = [] {};
    // 60 loaded items on the first of 3 pages. Only the rows in view get built.
    for (int i = 0; i < 60; ++i) model.items.push_back(entry(i));
    model.loaded = true;
    model.total_pages = 3;
    core::dsl::Ui page("plexo", [&app](core::dsl::Ui& ui, const core::dsl::Screen& screen) { app.compose(ui, screen); });
    const core::dsl::Screen screen{1440, 900};
    // The first build runs outside the timing, so find sees a built tree and the median leaves out
    // the first frame.
    page.build(screen);
    int cardsBuilt = 0;
    // Counts which of the ids 0 to 59 exist after the build. A count below 60 shows that only the
    // rows in view were built.
    for (int i = 0; i < 60; ++i) cardsBuilt += page.find("online.item." + std::to_string(i)) != nullptr;
    const double pageMs = buildMedian([&] { page.build(screen); }, frames);

    // 20 items in the window: with an unusable catalogue address every flow fails at once, sends
    // nothing and stays listed.
    setenv("PLEXO_CATALOGUE_ORIGIN", "not an origin", 1);
    // With the catalogue address set just above, each of these 20 presses fails at once but stays
    // listed in the progress window.
    for (int i = 0; i < 20; ++i) model.pressDownload(entry(i));
    // One 20 s deadline caps both waits below together.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // Waits until all 20 downloads appear in the window, handling completions as they arrive.
    while (model.downloads.window_keys().size() < 20 && Clock::now() < deadline) {
        core::dsl::drainCompletions();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Then waits until none of the listed downloads is still active, so the timed builds see a
    // window that no longer changes.
    while (std::any_of(model.downloads.window_keys().begin(), model.downloads.window_keys().end(),
                       [&](const std::string& key) { return model.downloads.is_active(key); }) &&
           Clock::now() < deadline) {
        core::dsl::drainCompletions();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    core::dsl::Ui window("plexo.progress", [&model](core::dsl::Ui& ui, const core::dsl::Screen& s) {
        plexo::pages::buildProgressWindow(ui, model, s.width, s.height);
    });
    const core::dsl::Screen windowScreen{480, 560};
    // An untimed first build again, so the item count below sees a built tree.
    window.build(windowScreen);
    int itemsBuilt = 0;
    for (int i = 0; i < 20; ++i) itemsBuilt += window.find("download.progress.item." + std::to_string(i)) != nullptr;
    const double windowMs = buildMedian([&] { window.build(windowScreen); }, frames);
    std::printf("online_page_bench: build + layout, median of %d frames\n", frames);
    std::printf("  online page, 60 cards, %d built in view (1440 x 900): %.3f ms (target <= 2 ms)\n", cardsBuilt,
                pageMs);
    std::printf("  progress window, %zu items, %d built in view (480 x 560): %.3f ms (target <= 2 ms)\n",
                model.downloads.window_keys().size(), itemsBuilt, windowMs);
}

// Returns 1 when the main loop cannot start, and 0 otherwise.
int stalledWakeups(const fs::path& root, double seconds) {
    plexo::testing::HttpServer server;
    setenv("PLEXO_CATALOGUE_ORIGIN", server.baseUrl().c_str(), 1);
    // Page 1 of the catalogue lists a single mod with id 1. Its link request returns the path of
    // the file served below.
    server.setRoute("/mods/api.php?action=query&page=1",
                    plexo::testing::HttpResponse::withBody(
                        200, R"({"ok":true,"data":[{"id":"1","name":"停住的下载","tags":["卡图"]}]})"));
    server.setRoute("/mods/api.php?action=download&as=link&id=1",
                    plexo::testing::HttpResponse::withBody(200, R"({"ok":true,"download_url":"/files/1.zip"})"));
    plexo::testing::HttpResponse body = plexo::testing::HttpResponse::withBody(200, std::string(1 << 20, 'z'));
    // The gate holds the 1 MiB body after its first 4096 bytes until releaseGate("stall") is
    // called, which keeps the download stalled.
    body.gate = "stall";
    body.gateAfterBytes = 4096;
    server.setRoute("/mods/files/1.zip", body);

    plexo::pages::AppOptions options;
    options.programDir = programFolder(root / "loop");
    // Kept in a unique_ptr so the App can be destroyed after loop.shutdown() and before the result
    // is printed.
    auto state = std::make_unique<plexo::pages::App>(options);
    state->page = plexo::pages::Page::Online;
    plexo::pages::App* app = state.get();

    // These are atomic because the timer thread reads them while the loop's callback writes them
    // on the main thread.
    std::atomic<long> idleWaits{0};
    std::atomic<std::size_t> windowsOpen{0};
    // pressed is read and written only in the callback, on the loop's thread.
    bool pressed = false;
    app::MainLoop* running = nullptr;
    app::MainLoopOptions loopOptions;
    loopOptions.mainContent = app::uiContent({"plexo", [app](core::dsl::Ui& ui, const core::dsl::Screen& screen) {
                                                  app->compose(ui, screen);
                                              }, {}});
    // Runs before each idle wait. It counts the wait, records how many secondary windows are open,
    // and presses download on the first item once, as soon as the catalogue has loaded.
    loopOptions.beforeIdleWait = [&] {
        ++idleWaits;
        if (running != nullptr) windowsOpen = running->secondaryWindows().size();
        if (!pressed && !app->onlinePage->items.empty()) {
            pressed = true;
            app->onlinePage->pressDownload(app->onlinePage->items.front());
        }
    };
    app::MainLoop loop(std::move(loopOptions));
    // running is set only after the loop is built, which is why the callback checks it for null.
    running = &loop;
    if (!loop.start()) {
        std::fprintf(stderr, "online_page_bench: no X display with OpenGL 3.3 (run under xvfb-run)\n");
        return 1;
    }
    long waits = 0;
    double wall = 0;
    // Waits until the server holds the body at the gate, then allows one second for the first
    // frames and the progress window before counting idle waits over the given number of seconds.
    std::thread timer([&] {
        server.waitAtGate("stall");
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the first bytes' frames and the window
        const long w0 = idleWaits.load();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        waits = idleWaits.load() - w0;
        std::printf("  secondary windows open during the stall: %zu (the download-progress window)\n",
                    windowsOpen.load());
        wall = std::chrono::duration<double>(Clock::now() - t0).count();
        // The gate is released before the exit request so the download is not left held while the
        // loop ends.
        server.releaseGate("stall");
        app::requestExit();
    });
    // Runs main-loop passes on this thread until requestExit makes runPass return false.
    while (loop.runPass()) {
    }
    // Joined before the loop shuts down. waits and wall are written by the timer thread and read
    // only after the join.
    timer.join();
    loop.shutdown();
    state.reset();
    std::printf("  stalled download on the online page: %.2f idle waits per second over %.1f s (target <= 5)\n",
                static_cast<double>(waits) / wall, wall);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    // The process id in the folder name keeps bench runs that happen at the same time apart.
    const fs::path root = fs::temp_directory_path() / ("online_page_bench." + std::to_string(::getpid()));
    buildFigures(root, frames);
    // The stall is measured over 5 seconds. The function's status becomes the exit status.
    const int status = stalledWakeups(root, 5.0);
    std::error_code ec;
    // Errors while removing the folder are collected in ec and not reported.
    fs::remove_all(root, ec);
    return status;
}
