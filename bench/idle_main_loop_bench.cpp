// Idle cost of the main loop: the main window is opened, left alone for a few seconds, and the
// process CPU time used meanwhile is compared with the wall time. With nothing to animate the loop
// must block in glfwWaitEvents, so the share should be ~0 % (target: under 1 %).
//
// Without arguments the window shows no content (the loop and the backend alone). With --pages it
// shows the real main window on a temporary program folder (a fake game folder, 30 installed mods)
// and measures each page and a start-up dialog in turn, after letting its animations settle. With
// --gamepad a connected, untouched gamepad is injected (app::setGamepadSource) and the window is
// focused: the loop then wakes at the frame rate to read it, and the reads are counted.
//
// Usage (needs an X display):
//   xvfb-run -a -s "-screen 0 1920x1080x24" idle_main_loop_bench [--pages] [--gamepad] [seconds]
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "app/gamepad.h"
#include "app/main_loop.h"
#include "app/ui_content.h"
#include "app/window_state.h"
#include "mods/install_transaction.h"
#include "pages/app.h"

namespace {

namespace fs = std::filesystem;

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// A program folder whose start.ini names a fake game folder, with `count` installed mods.
fs::path makeProgramFolder(const fs::path& base, int count) {
    const fs::path program = base / "program";
    const fs::path user = base / "Steam/steamapps/common/Yu-Gi-Oh!  Master Duel/LocalData/111";
    writeFile(user.parent_path().parent_path() / "masterduel.exe", "MZ");
    writeFile(user / "0000/3a/x0.bin", "game");
    writeFile(program / "start.ini", "steam_dir=" + (base / "Steam").string() +
                                         "\nsteam_dir_scanned=true\ngame_user_dir=" + user.string() + "\n");
    writeFile(program / "data/folder_index.txt", "3a\n");
    for (int i = 0; i < count; ++i) {
        const fs::path package = base / "pkg" / std::to_string(i);
        writeFile(package / "mod.json", R"({"name": "卡图 )" + std::to_string(i) + R"(", "txt": "新卡图"})");
        writeFile(package / "0000/3a" / ("x" + std::to_string(i % 5) + ".bin"), std::string(4096 * (i + 1), 'm'));
        const plexo::mods::InstallResult result = plexo::mods::install_package(package, user, program, {});
        if (!result.success) std::fprintf(stderr, "install %d failed: %s\n", i, result.message.c_str());
    }
    return program;
}

struct Phase {
    const char* name;
    plexo::pages::Page page;
    plexo::pages::StartupStage stage;
};

}  // namespace

int main(int argc, char** argv) {
    bool pages = false;
    bool gamepad = false;
    double idleSeconds = 5.0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pages") == 0) {
            pages = true;
        } else if (std::strcmp(argv[i], "--gamepad") == 0) {
            gamepad = true;
        } else {
            idleSeconds = std::atof(argv[i]);
        }
    }
    const double warmUpSeconds = pages ? 3.0 : 1.0;

    std::vector<Phase> phases{{"bare window", plexo::pages::Page::Home, plexo::pages::StartupStage::None}};
    fs::path base;
    std::unique_ptr<plexo::pages::App> state;
    app::MainLoopOptions options;
    std::atomic<long> idleWaits{0};
    options.beforeIdleWait = [&] { ++idleWaits; };
    if (pages) {
        using plexo::pages::Page;
        using plexo::pages::StartupStage;
        phases = {{"home", Page::Home, StartupStage::None},
                  {"mods (30 mods)", Page::Mods, StartupStage::None},
                  {"online", Page::Online, StartupStage::None},
                  {"settings", Page::Settings, StartupStage::None},
                  {"start-up dialog (manual entry)", Page::Home, StartupStage::ManualEntry}};
        char pattern[] = "/tmp/plexo-idle-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return 1;
        base = pattern;
        plexo::pages::AppOptions appOptions;
        appOptions.programDir = makeProgramFolder(base, 30);
        state = std::make_unique<plexo::pages::App>(std::move(appOptions));
        plexo::pages::App* app = state.get();
        options.mainContent = app::uiContent(
            {"plexo", [app](core::dsl::Ui& ui, const core::dsl::Screen& screen) { app->compose(ui, screen); }, {}});
    }
    std::atomic<long> gamepadReads{0};
    if (gamepad) {
        app::setGamepadSource([&gamepadReads](app::GamepadSnapshot& out) {
            ++gamepadReads;
            out = app::GamepadSnapshot{};
            return true;
        });
    }
    app::MainLoop loop(std::move(options));
    if (!loop.start()) {
        std::fprintf(stderr, "idle_main_loop_bench: no X display with OpenGL 3.3 (run under xvfb-run)\n");
        return 1;
    }
    if (gamepad) glfwFocusWindow(loop.window());

    struct Figures {
        double cpu = 0, wall = 0;
        long waits = 0;
        long reads = 0;
    };
    std::vector<Figures> figures(phases.size());
    std::atomic<int> requested{0};
    std::thread timer([&] {
        for (std::size_t i = 0; i < phases.size(); ++i) {
            requested = static_cast<int>(i);
            app::invalidate();
            std::this_thread::sleep_for(std::chrono::duration<double>(warmUpSeconds));
            const double cpu0 = processCpuSeconds();
            const double wall0 = wallSeconds();
            const long waits0 = idleWaits.load();
            const long reads0 = gamepadReads.load();
            std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
            figures[i] = {processCpuSeconds() - cpu0, wallSeconds() - wall0, idleWaits.load() - waits0,
                          gamepadReads.load() - reads0};
        }
        app::requestExit();  // flags only: safe from this thread, and it wakes the loop
    });
    int applied = -1;
    while (loop.runPass()) {
        const int phase = requested.load();
        if (state && phase != applied) {
            applied = phase;
            state->page = phases[static_cast<std::size_t>(phase)].page;
            state->startupStage = phases[static_cast<std::size_t>(phase)].stage;
            app::invalidate();
        }
    }
    timer.join();
    loop.shutdown();
    app::setGamepadSource({});
    state.reset();
    if (!base.empty()) fs::remove_all(base);

    for (std::size_t i = 0; i < phases.size(); ++i) {
        const Figures& f = figures[i];
        std::printf("idle %-32s %.3f s wall, %.4f s process CPU = %.3f %% (target < 1 %%), %ld loop wake-ups",
                    phases[i].name, f.wall, f.cpu, f.wall > 0 ? f.cpu / f.wall * 100.0 : 0.0, f.waits);
        if (gamepad) std::printf(", %ld gamepad reads (%.0f /s)", f.reads, f.wall > 0 ? f.reads / f.wall : 0.0);
        std::printf("\n");
    }
    return 0;
}
