// Plexo: one GUI process with one UI thread. Arguments are ignored.
#include <memory>

#include "app/main_loop.h"
#include "app/ui_content.h"
#include "app/window_state.h"
#include "game/start_config.h"
#include "pages/app.h"
#include "platform/exit_signals.h"

int main() {
    // First, before any thread exists: every later thread inherits the blocked exit signals, which
    // then only reach the watcher and become an ordinary exit request.
    platform::ExitSignalWatcher exitSignals([] { app::requestExit(); });

    plexo::pages::AppOptions appOptions;
    appOptions.programDir = plexo::game::program_directory();
    auto state = std::make_unique<plexo::pages::App>(std::move(appOptions));

    app::MainLoopOptions options;
    options.mainContent = app::uiContent({"plexo", [&state](core::dsl::Ui& ui, const core::dsl::Screen& screen) {
                                              state->compose(ui, screen);
                                          }, {}});
    const int status = app::runApplication(std::move(options));
    // The loop's shutdown has stopped every job, so no completion can reach the App any more.
    state.reset();
    return status;
}
