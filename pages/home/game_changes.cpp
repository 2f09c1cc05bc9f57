#include "pages/home/game_changes.h"

#include <filesystem>
#include <utility>

#include "core/dsl/background_jobs.h"
#include "game/steam_detection.h"
#include "mods/game_folder_check.h"
#include "mods/game_folder_repair.h"
#include "pages/app.h"

namespace plexo::pages {

namespace fs = std::filesystem;

void checkGameFolderAfterListLoad(App& app) {
    GameChangesState& state = app.gameChanges;
    if (state.checking || state.repairing || state.dismissed) return;
    if (state.checked && state.counts.empty()) return;
    // Nothing installed: nothing of the game folder is Plexo's to compare.
    if (app.mods.empty() || app.detecting || app.startupStage != StartupStage::None) return;
    if (!game::is_usable_directory(app.gameFolder())) return;
    state.checking = true;
    const fs::path root = app.programDir, game = app.gameFolder();
    // A first check after an upgrade reads every managed file; it must not hold up the pool's one
    // worker (thumbnails, the list) meanwhile.
    core::dsl::runJobOnThread(
        kGameCheckJob, true,
        [root, game](const std::atomic<bool>&) { return mods::check_game_folder(root, game); },
        [&app](mods::GameFolderReport report) {
            GameChangesState& state = app.gameChanges;
            state.checking = false;
            state.checked = true;
            if (!report.ok) {
                state.counts.clear();
                app.reportError("检查游戏文件失败：" + report.message);
                return;
            }
            if (report.consistent()) {
                state.counts.clear();
                return;
            }
            const bool fresh = state.counts.empty();
            state.counts = mods::difference_counts_text(report);
            if (fresh) app.reportError(report.message);
        });
}

void repairGameChanges(App& app) {
    GameChangesState& state = app.gameChanges;
    // A check still running could otherwise deliver the state from before the repair after it.
    if (state.repairing || state.checking || app.modsPage.busy) return;
    state.repairing = true;
    // The mods page's transactions wait, and the list reload waits for the repair's result.
    app.modsPage.busy = true;
    const fs::path root = app.programDir, game = app.gameFolder();
    core::dsl::runJob(
        kGameRepairJob, true,
        [root, game](const std::atomic<bool>&) { return mods::repair_game_folder(root, game); },
        [&app](mods::ModActionResult result) {
            GameChangesState& state = app.gameChanges;
            state.repairing = false;
            app.modsPage.busy = false;
            if (!result.ok) {
                app.showFailure(app.explainWriteFailure(result.message));
                return;
            }
            state.counts.clear();
            app.modsMessage = result.message;
            app.markInstalledModsChanged();
        });
}

void dismissGameChanges(App& app) { app.gameChanges.dismissed = true; }

bool gameChangesNoticeShown(const App& app) {
    return !app.gameChanges.dismissed && !app.gameChanges.counts.empty();
}

}  // namespace plexo::pages
