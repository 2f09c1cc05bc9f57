// Plexo: one GUI process with one UI thread. `--version` prints the version, `--diagnose` where the
// program found its libraries, fonts, certificates and OpenGL; `--fullscreen` starts the main window
// full screen (as Steam's Game Mode does); every other argument names a mod package (a ZIP file or a
// folder, as a path or a file:// URI) to queue in the installer window.
// One window runs per data folder: a later start hands its arguments to it and exits.
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <thread>

#include "app/game_mode.h"
#include "app/main_loop.h"
#include "app/ui_content.h"
#include "app/window_state.h"
#include "core/diagnose/diagnosis.h"
#include "core/render/decode/svg_cache.h"
#include "core/render/opengl/renderer_probe.h"
#include "core/util/data_folder.h"
#include "core/util/large_blocks.h"
#include "core/util/program_dir.h"
#include "core/util/startup_trace.h"
#include "core/util/version.h"
#include "game/start_config.h"
#include "mods/store_recovery.h"
#include "pages/app.h"
#include "pages/install_queue.h"
#include "pages/installer/installer_window.h"
#include "pages/open_request.h"
#include "platform/exit_signals.h"
#include "platform/single_instance.h"

int main(int argc, char** argv) {
    core::util::markStartup("main");
    std::vector<std::string> arguments;
    bool fullScreen = false;
    std::error_code cwdError;
    const std::filesystem::path cwd = std::filesystem::current_path(cwdError);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << "plexo " << core::util::kPlexoVersion << "\n";
            return 0;
        }
        if (std::strcmp(argv[i], "--diagnose") == 0) {
            // The GL driver first, so its libraries are in the list; nothing is created or moved.
            const core::render::opengl::RendererProbe gl = core::render::opengl::probeRenderer();
            core::diagnose::Diagnosis diagnosis = core::diagnose::diagnose();
            diagnosis.gl = core::diagnose::GlState{gl.renderer, gl.problem};
            std::cout << core::diagnose::formatDiagnosis(diagnosis);
            return diagnosis.ok() ? 0 : 1;
        }
        if (std::strcmp(argv[i], "--fullscreen") == 0) {
            fullScreen = true;
            continue;
        }
        // Made absolute here: the running instance that may receive them has another working folder.
        arguments.push_back(plexo::pages::normalizeOpenArgument(argv[i], cwd));
    }
    // First, before any thread exists: every later thread inherits the blocked exit signals, which
    // then only reach the watcher and become an ordinary exit request.
    platform::ExitSignalWatcher exitSignals([] { app::requestExit(); });
    core::util::returnLargeBlocksToTheSystem();

    core::util::DataFolder data = core::util::openDataFolder(core::util::programDirectory());
    for (const std::string& notice : data.notices) std::cerr << "plexo：" << notice << "\n";
    core::util::useDataFolder(std::move(data));
    const std::filesystem::path dataDir = core::util::dataFolder().folder;

    // Before anything slow: a second start on this data folder only hands its arguments over.
    auto inbox = std::make_shared<plexo::pages::OpenInbox>([] { app::invalidate(); });
    platform::InstanceClaim instance =
        platform::claimInstance(platform::instanceSocketPath(dataDir), arguments, [inbox](std::vector<std::string> handed) {
            inbox->push(std::move(handed));
            app::requestRaise();
        });
    if (instance.role == platform::InstanceRole::HandedOff) return 0;
    if (!instance.problem.empty()) std::cerr << "plexo：" << instance.problem << "\n";
    inbox->push(std::move(arguments));
    // Icons rasterised once are kept for later starts, which then never load the SVG library.
    core::render::image::setSvgRasterCacheFolder(core::render::image::defaultSvgRasterCacheFolder());

    // What a killed earlier run left in the store and the game folder is settled beside the window:
    // every store operation of the pages takes the installed-mods lock and so waits for it, while the
    // window does not.
    std::thread recovery([dataDir] {
        try {
            const plexo::game::StartConfig config = plexo::game::load_start_config(plexo::game::start_config_path(dataDir));
            plexo::mods::recover_store(dataDir, config.game_user_dir);
        } catch (const std::exception&) {
            // Every store operation runs the recovery again and reports what stops it.
        }
    });

    plexo::pages::AppOptions appOptions;
    appOptions.programDir = dataDir;  // start.ini and mods/ live in the data folder
    appOptions.readOnlyNotice = core::util::readOnlyDataFolderNotice(core::util::dataFolder());
    appOptions.openInstaller = plexo::installer::installerOpener(dataDir);
    appOptions.openInbox = inbox;
    appOptions.storeWatch = plexo::pages::AppOptions::StoreWatch::On;
    auto state = std::make_unique<plexo::pages::App>(std::move(appOptions));
    core::util::markStartup("app state made");

    app::MainLoopOptions options;
    const bool gameMode = app::steamGameMode();
    options.fullScreen = fullScreen || gameMode;
    options.fullScreenWindows = gameMode;
    options.mainContent = app::uiContent({"plexo", [&state](core::dsl::Ui& ui, const core::dsl::Screen& screen) {
                                              state->compose(ui, screen);
                                          }, {}});
    // The installer's inspection and batch threads end while GLFW still runs (they wake the UI thread);
    // a running install is waited for, since it has no safe point to stop at.
    options.beforeShutdown = [] { plexo::installer::install_queue().shutdown(); };
    const int status = app::runApplication(std::move(options));
    // Nothing reaches the App from here on: the listener ends first, and the loop's shutdown has stopped
    // every job.
    instance.listener.reset();
    state.reset();
    recovery.join();
    return status;
}
