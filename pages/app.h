#pragma once
// App: the main window's application state, created before the first build and living until exit.
//
// It owns the loaded start.ini, the start-up flow that locates the game's user-data folder, the current
// page, the message boxes, the run's error log, the installed-mods list the home and mods pages share,
// and the settings page's dialogs. Everything here runs on the UI thread; slow work runs as keyed
// background jobs that get copies of paths and ids, and their completions (UI thread) update the App.
//
// Start-up flow (startupStage):
//   detection (job "plexo.game.detect", panel "正在查找游戏目录…")
//     no candidate -> ManualEntry;  one -> choose it;  several -> LocationChoice
//   choose a location: its user folders
//     none -> NoUsers;  one -> save it;  several -> UserChoice
//   save: start.ini written -> PathDetected (first run) or None;  write failed -> SaveFailed
//   "取消" in any choice -> Cancelled (start.ini untouched);  "手动输入" cancels detection -> ManualEntry
//
// Jobs never outlive the App's interest: the destructor cancels every key the App starts, so no
// completion runs on a destroyed App.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/start_config.h"
#include "game/steam_detection.h"
#include "mods/installed_mods.h"
#include "online/error_log.h"
#include "pages/home/game_changes.h"
#include "pages/main/update_flow.h"
#include "pages/mods/mods_model.h"
#include "pages/open_request.h"
#include "platform/folder_watch.h"

namespace core::dsl {
class Ui;
struct Screen;
}  // namespace core::dsl

namespace plexo::pages {

class OnlinePageModel;

enum class StartupStage : int {
    None = 0,
    PathDetected = 1,
    ManualEntry = 2,
    LocationChoice = 3,
    UserChoice = 4,
    NoUsers = 5,
    Cancelled = 6,
    SaveFailed = 7,
};

enum class Page : int { Home = 0, Mods = 1, Online = 2, Settings = 3 };

// The installer window's entry: the game folder as it is when a batch starts (UI thread), package
// sources to queue (may be empty) and a callback it runs after a batch that installed at least one mod
// (any thread). False when the sources were refused (a batch runs).
using InstallerOpener = std::function<bool(std::function<std::filesystem::path()> gameFolder,
                                           std::vector<std::filesystem::path> sources, std::function<void()> afterBatch)>;

struct AppOptions {
    std::filesystem::path programDir;        // holds start.ini and mods/
    std::optional<game::ScanRoots> scanRoots;  // the Steam scan's roots; unset: this machine's
    // Where the legacy tool's smod folder may be; unset: this machine's (legacy_smod_candidates).
    std::optional<std::vector<std::filesystem::path>> legacyCandidates;
    InstallerOpener openInstaller;           // unset until the installer window exists
    // How long xdg-open may run before a launch or an open counts as started (platform::kShellOpenWait).
    std::chrono::milliseconds shellOpenWait{5000};
    // Why writes fail when the data folder is a read-only portable copy (readOnlyDataFolderNotice);
    // empty when it can be written.
    std::string readOnlyNotice;
    // Packages named on the command line or handed over by a later start of the program, taken at
    // each build; unset: none ever come.
    std::shared_ptr<OpenInbox> openInbox;
    // Reload the list whenever the store's records change on disk (plexoctl, another program); the
    // window's own changes are seen too and cost one more listing.
    enum class StoreWatch { Off, On } storeWatch = StoreWatch::Off;
};

// Texts the start-up flow and the pages show (exact).
inline constexpr const char* kManualEntryError = "输入的路径不是有效的 Yu-Gi-Oh! Master Duel LocalData 目录。";
inline constexpr const char* kSaveFailedMessage = "无法写入 start.ini，请检查程序目录的写入权限。";
inline constexpr const char* kMissingExeMessage = "未找到 masterduel.exe，请检查 start.ini 中的 game_user_dir。";
inline constexpr const char* kLaunchFailedMessage = "启动游戏失败，请确认 Steam 已安装。";
inline constexpr const char* kModsFolderFailedMessage = "无法打开模组文件夹";
inline constexpr const char* kWebsiteFailedMessage = "无法打开官方网站";
inline constexpr const char* kRedetectWhileEnabledMessage = "请先关闭所有已启用的 Mod，再重新设置游戏目录";
inline constexpr const char* kLegacyNotFoundMessage = "未找到老版本 Mod 目录，请手动输入 smod 目录。";
inline constexpr const char* kLegacyBusyMessage = "安装进行中，请稍后再迁移";
inline constexpr const char* kLegacyInvalidInputMessage = "输入的路径不是有效目录，或目录下没有可迁移的 Mod 文件夹。";
inline constexpr const char* kSteamLaunchUrl = "steam://rungameid/1449850";

// The job keys the App starts.
inline constexpr const char* kDetectJob = "plexo.game.detect";
inline constexpr const char* kModsListJob = "plexo.mods.list";
inline constexpr const char* kLaunchJob = "plexo.game.launch";
inline constexpr const char* kModsFolderJob = "plexo.mods.open_folder";
inline constexpr const char* kWebsiteJob = "plexo.website.open";
inline constexpr const char* kLegacyImportJob = "plexo.legacy.import";
inline constexpr const char* kModsToggleJob = "plexo.mods.toggle";
inline constexpr const char* kModsOrderJob = "plexo.mods.order";
inline constexpr const char* kModsConflictsJob = "plexo.mods.conflicts";
inline constexpr const char* kModsUninstallJob = "plexo.mods.uninstall";
inline constexpr const char* kModsProfilesJob = "plexo.mods.profiles";  // reads the saved profiles
inline constexpr const char* kModsProfileJob = "plexo.mods.profile";    // applies, saves, renames, deletes one
inline constexpr const char* kModFolderJob = "plexo.mods.open_mod_folder";

// A path as typed: surrounding blanks and quotes removed, a leading "~/" (or a lone "~") made the home
// folder.
std::string normalizeTypedPath(std::string_view typed, const std::filesystem::path& home);

// The program's website, a build setting.
std::string websiteAddress();

class App {
public:
    explicit App(AppOptions options);
    ~App();
    App(const App&) = delete;  // job completions point at it
    App& operator=(const App&) = delete;

    // The main window's compose function.
    void compose(core::dsl::Ui& ui, const core::dsl::Screen& screen);

    // --- start-up flow ---
    std::filesystem::path programDir;
    std::filesystem::path configPath;
    bool configMissing = false;
    game::StartConfig config;
    StartupStage startupStage = StartupStage::None;
    bool detecting = false;  // the detection job runs; its panel covers the window
    std::vector<game::GameLocationCandidate> candidates;
    std::filesystem::path steamRoot;
    std::filesystem::path localDataPath;
    std::vector<std::filesystem::path> userFolders;
    int selectedIndex = -1;
    std::string manualInput;
    std::string manualError;

    // --- main screen ---
    Page page = Page::Home;
    std::string modsMessage;    // "Mod 管理" message box (empty: hidden)
    std::string onlineMessage;  // "在线 MOD" message box
    UpdateState updateState = UpdateState::NotChecked;
    std::string updateMessage;  // a failure, red under the badge
    bool showUpdateNotice = false;
    online::UpdateInfo updateInfo;  // the last successful check
    std::string updateResult;       // the notice's status line: the download's progress or outcome
    std::shared_ptr<std::atomic<int>> updatePercent = std::make_shared<std::atomic<int>>(-1);  // -1: unknown
    bool firstFrameDone = false;
    online::RunErrorLog errorLog;  // every failure shown during the run, sent with feedback
    bool launching = false;  // the launch job runs

    // --- installed mods, shared by the home and mods pages ---
    std::vector<mods::InstalledMod> mods;
    bool loading = false;
    bool loaded = false;
    std::uint64_t list_generation = 0;  // grows with every list applied, reorder and local change
    ModsPageState modsPage;
    GameChangesState gameChanges;  // game files changed outside Plexo (home page notice)

    // --- online page ---
    std::unique_ptr<OnlinePageModel> onlinePage;

    // --- settings page ---
    bool feedbackDialogOpen = false;
    bool feedbackSubmitting = false;
    std::string feedbackEmail;
    std::string feedbackText;
    std::string feedbackError;
    bool legacyDialogOpen = false;
    bool legacyImporting = false;  // the legacy scan runs ("迁移中…")
    std::string legacyInput;
    std::string legacyMessage;
    std::string legacyDescription;  // the legacy card's text, naming this machine's default folder

    // Starts detection when the configured user folder is unusable or the scan was never done.
    void startupCheck();
    // Starts the Steam scan as job kDetectJob (restarting a running one).
    void startDetection();
    // Applies a finished scan.
    void applyDetection(std::vector<game::GameLocationCandidate> found);
    // "手动输入" on the detection panel: cancels the scan and asks for the path.
    void enterPathManually();
    void chooseLocation(const game::GameLocationCandidate& location);
    void saveUserFolder(const std::filesystem::path& folder);
    void confirmManualEntry();
    void confirmChoice();   // LocationChoice / UserChoice with a selection
    void cancelStartup();   // "取消" of ManualEntry, LocationChoice, UserChoice
    void closeStartupMessage();  // "确认" / "确定" / "关闭" of PathDetected, NoUsers, Cancelled, SaveFailed
    void moveSelection(int delta);  // ↑ / ↓ in a choice list
    // The settings page's "重新设置目录": refused while any installed mod is enabled.
    void redetect();

    // --- installed mods ---
    // Any thread: the store changed; the next build reloads the list.
    void markInstalledModsChanged();
    // Starts job kModsListJob (restarting a running one).
    void refreshMods();
    // What a build does first: reloads the list when marked changed, or on the home and mods pages when
    // never loaded. Waits while the mods page's job runs, so a reload never overtakes its result (the
    // mark stays set until then).
    void refreshIfNeeded();

    // --- actions ---
    void launchGame();
    void openModsFolder();
    void openWebsite();
    // False when the installer refused the sources (a batch runs) or does not exist.
    bool openInstaller(std::vector<std::filesystem::path> sources);
    // UI thread: queues the packages of the waiting open requests in the installer window (opening or
    // raising it) and reports arguments that are neither a ZIP file nor a folder in the "Mod 管理" box.
    void takeOpenRequests();
    // The settings page's "迁移老版本mod": the default folders, then the manual dialog.
    void startLegacyImport();
    // "确认" of the legacy dialog.
    void confirmLegacyInput();
    // The legacy tool's smod folder on this machine: the first candidate that is a folder, else the
    // first candidate (shown where the legacy tool said "D:\Plexo工具箱\mod\smod").
    std::filesystem::path legacyDefaultFolder() const;

    // The run's error log: every failure shown to the user; one repeated in a row is logged once.
    void reportError(const std::string& message);

    // The feedback dialog's "提交": checks the input, then sends it with the error log as job
    // "plexo.feedback.submit".
    void submitFeedback();

    // Shows `message` in the "Mod 管理" box and logs it.
    void showFailure(const std::string& message);
    // `message` of a failed store or start.ini write, with the read-only data folder's notice when that
    // is why writes cannot succeed.
    std::string explainWriteFailure(const std::string& message) const;
    // Runs openWithShell(target) on a thread of its own; `failure` is shown when it fails.
    void openInShell(const char* jobKey, std::string target, std::string failure);
    // The game's user-data folder the mod jobs work on.
    const std::filesystem::path& gameFolder() const { return config.game_user_dir; }
    std::chrono::milliseconds shellOpenWait() const { return options_.shellOpenWait; }

private:
    void scanLegacyFolder(const std::filesystem::path& folder, bool manual);

    AppOptions options_;
    std::atomic<bool> modsChanged_{false};
    // Last member: its thread, which marks the list changed, stops before anything else goes.
    std::unique_ptr<platform::FolderWatch> storeWatch_;
};

}  // namespace plexo::pages
