// Plexo: one GUI process with one UI thread. `--version` prints the version; other arguments are ignored.
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>

#include "app/main_loop.h"
#include "app/ui_content.h"
#include "app/window_state.h"
#include "core/render/decode/svg_cache.h"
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
#include "platform/exit_signals.h"

int main(int argc, char** argv) {
    core::util::markStartup("main");
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << "plexo " << core::util::kPlexoVersion << "\n";
            return 0;
        }
    }
    // First, before any thread exists: every later thread inherits the blocked exit signals, which
    // then only reach the watcher and become an ordinary exit request.
    platform::ExitSignalWatcher exitSignals([] { app::requestExit(); });
    core::util::returnLargeBlocksToTheSystem();

    core::util::DataFolder data = core::util::openDataFolder(core::util::programDirectory());
    for (const std::string& notice : data.notices) std::cerr << "plexo：" << notice << "\n";
    core::util::useDataFolder(std::move(data));
    const std::filesystem::path dataDir = core::util::dataFolder().folder;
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
    auto state = std::make_unique<plexo::pages::App>(std::move(appOptions));
    core::util::markStartup("app state made");

    app::MainLoopOptions options;
    options.mainContent = app::uiContent({"plexo", [&state](core::dsl::Ui& ui, const core::dsl::Screen& screen) {
                                              state->compose(ui, screen);
                                          }, {}});
    // The installer's inspection and batch threads end while GLFW still runs (they wake the UI thread);
    // a running install is waited for, since it has no safe point to stop at.
    options.beforeShutdown = [] { plexo::installer::install_queue().shutdown(); };
    const int status = app::runApplication(std::move(options));
    // The loop's shutdown has stopped every job, so no completion can reach the App any more.
    state.reset();
    recovery.join();
    return status;
}
