#pragma once
// Game files changed outside Plexo, as the main window meets them: once the installed-mods list has
// loaded after start-up, the game-folder check runs off the UI thread; when it finds differences the
// home page shows a notice with "修复" (the repair as a background job, then the list reloads) and
// "稍后" (hidden for the rest of the run). Every finding and failure goes to the run's error log.

#include <string>

namespace plexo::pages {

class App;

inline constexpr const char* kGameChangesTitle = "检测到游戏文件在 Plexo 之外被更改（可能是游戏更新）";
inline constexpr const char* kGameCheckJob = "plexo.game.check";
inline constexpr const char* kGameRepairJob = "plexo.game.repair";

struct GameChangesState {
    bool checked = false;    // a check has finished this run
    bool checking = false;
    bool repairing = false;
    bool dismissed = false;  // "稍后": no notice for the rest of the run
    std::string counts;      // "被游戏更新 2 个，…" of the last check; empty: nothing differs
};

// After a list load: starts the check the first time the list is there with a usable game folder,
// and again while a notice is shown (a transaction may have put files right since).
void checkGameFolderAfterListLoad(App& app);

// "修复": repairs the game folder as job kGameRepairJob (ignored while a mods job, a check or the
// repair runs); its message shows in the "Mod 管理" box, the list reloads.
void repairGameChanges(App& app);

// "稍后".
void dismissGameChanges(App& app);

// Whether the home page shows the notice.
bool gameChangesNoticeShown(const App& app);

}  // namespace plexo::pages
