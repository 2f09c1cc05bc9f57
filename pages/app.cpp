/*
 * Implements the App's behaviour on the UI thread: the start-up flow that scans Steam libraries,
 * narrows them to a location and a user folder and saves the choice to start.ini, the
 * installed-mods listing, shell opens, legacy import and feedback. Slow work runs as keyed
 * background jobs whose worker lambdas capture copies of paths and options and return a result
 * struct, and whose completion lambdas capture this and apply that result to the App's fields. The
 * destructor cancels every key so no completion reaches a destroyed App. Store changes seen by the
 * folder watch or reported after an installer batch only set an atomic flag, which refreshIfNeeded
 * turns into a new listing on the next build.
 */
#include "pages/app.h"
#include "pages/mods/mods_actions.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <map>
#include <system_error>

#include "app/window_state.h"
#include "core/dsl/background_jobs.h"
#include "core/util/path_utf8.h"
#include "game/scan_roots.h"
#include "mods/enabled_state.h"
#include "mods/legacy_import.h"
#include "mods/thumbnails.h"
#include "online/feedback.h"
#include "pages/online/online_model.h"
#include "pages/online/online_page.h"
#include "pages/settings/feedback_model.h"
#include "platform/shell_open.h"

#ifndef PLEXO_WEBSITE_URL
#define PLEXO_WEBSITE_URL "https://plexo-toolbox.example"
#endif

namespace plexo::pages {

namespace fs = std::filesystem;

namespace {

// The home may be empty, in which case normalizeTypedPath leaves a leading "~" as typed.
fs::path homeFolder() {
    const game::ScanEnvironment environment = game::current_scan_environment();
    return environment.home;
}

// Quotes are trimmed along with blanks, so a pasted '"/games/x"' becomes /games/x.
bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\''; }

struct DetectResult {
    bool ok = true;
    std::vector<game::GameLocationCandidate> found;
};

struct ModsListResult {
    bool ok = false;
    std::vector<mods::InstalledMod> mods;
    // Ids whose thumbnail already exists as a regular file, next to those whose thumbnail path is
    // known but the file is not there yet.
    std::map<std::uint64_t, fs::path> thumbnails;  // exist
    std::map<std::uint64_t, fs::path> missing;     // to make
    // The exception text of a failed listing; empty when ok is true.
    std::string message;
};

struct LegacyScanResult {
    bool ok = false;
    mods::LegacyImportScan scan;
};

std::vector<fs::path> machineLegacyCandidates() {
    const game::ScanEnvironment environment = game::current_scan_environment();
    fs::path prefix;
    // WINEPREFIX is used only when it is an absolute path; otherwise the home's .wine, and with no
    // home the prefix stays empty.
    if (const char* wine = std::getenv("WINEPREFIX"); wine != nullptr && wine[0] == '/') {
        prefix = wine;
    } else if (!environment.home.empty()) {
        prefix = environment.home / ".wine";
    }
    return mods::legacy_smod_candidates(prefix, game::real_mount_points(environment.mounts), environment.home);
}

}  // namespace

std::string normalizeTypedPath(std::string_view typed, const fs::path& home) {
    std::size_t begin = 0, end = typed.size();
    while (begin < end && isTrimmed(typed[begin])) ++begin;
    while (end > begin && isTrimmed(typed[end - 1])) --end;
    std::string path(typed.substr(begin, end - begin));
    // Only a lone "~" or a "~/" prefix is expanded, so "~user/x" is kept as typed.
    if (!home.empty() && (path == "~" || path.rfind("~/", 0) == 0)) {
        std::string base = core::util::pathToUtf8(home);
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        path = base + path.substr(1);
    }
    return path;
}

std::string websiteAddress() { return PLEXO_WEBSITE_URL; }

App::App(AppOptions options) : options_(std::move(options)) {
    programDir = options_.programDir;
    configPath = game::start_config_path(programDir);
    std::error_code ec;
    // With an error code, a status that cannot be read counts as not existing, so configMissing is
    // then true; a dangling symlink counts as present.
    configMissing = !fs::exists(fs::symlink_status(configPath, ec));
    config = game::load_start_config(configPath);
    // The online page model exists before startupCheck, which may start the detection job.
    onlinePage = makeOnlinePageModel(*this);
    startupCheck();
    if (options_.storeWatch == AppOptions::StoreWatch::On) {
        // The data folder itself is watched for mods/ to appear; its dot files (the store's lock, which
        // every listing opens for writing) are not reported.
        const fs::path store = programDir / "mods";
        storeWatch_ = std::make_unique<platform::FolderWatch>(
            std::vector<fs::path>{programDir, store, store / "mod", store / "enabled"},
            [this](const std::set<std::string>&) { markInstalledModsChanged(); });
    }
}

App::~App() {
    // The watch goes first so its thread cannot mark changes while the jobs are being cancelled.
    storeWatch_.reset();
    for (const char* key : {kDetectJob, kModsListJob, kLaunchJob, kModsFolderJob, kWebsiteJob, kLegacyImportJob,
                            online::kFeedbackJobKey, kModsToggleJob, kModsOrderJob, kModsConflictsJob, kModsUninstallJob,
                            kModsProfilesJob, kModsProfileJob, kModFolderJob, kGameCheckJob, kGameRepairJob, online::kUpdateCheckJobKey,
                            online::kUpdateDownloadJobKey, kUpdateOpenFolderJob}) {
        core::dsl::cancelJob(key);
    }
    // Thumbnail jobs use per-mod keys kept in thumbnails_running, so they are cancelled one by one
    // here.
    for (const auto& [id, key] : modsPage.thumbnails_running) core::dsl::cancelJob(key);
}

// ---- start-up flow ----

void App::startupCheck() {
    // Detection runs when the scan never ran or the saved user folder is no longer a usable
    // directory.
    if (!config.steam_dir_scanned || !game::is_usable_directory(config.game_user_dir)) startDetection();
}

void App::startDetection() {
    candidates.clear();
    userFolders.clear();
    selectedIndex = -1;
    manualInput.clear();
    manualError.clear();
    detecting = true;
    // Copied so the worker thread never reads the App.
    std::optional<game::ScanRoots> roots = options_.scanRoots;
    // The scan can block for good on a dead network mount, so it gets a thread of its own.
    core::dsl::runJobOnThread(
        kDetectJob, true,
        [roots](const std::atomic<bool>&) {
            DetectResult result;
            result.found = roots ? game::scan_steam_libraries(*roots) : game::scan_steam_libraries();
            return result;
        },
        [this](DetectResult result) {
            detecting = false;
            applyDetection(std::move(result.found));
        });
}

void App::applyDetection(std::vector<game::GameLocationCandidate> found) {
    candidates = std::move(found);
    selectedIndex = -1;
    if (candidates.empty()) {
        startupStage = StartupStage::ManualEntry;
    } else if (candidates.size() == 1) {
        // With one candidate nothing is asked; if it also has one user folder, the whole flow ends
        // in saveUserFolder without a choice shown.
        chooseLocation(candidates.front());
    } else {
        startupStage = StartupStage::LocationChoice;
    }
}

void App::enterPathManually() {
    // Cancelling the key keeps a late scan result from calling applyDetection over the manual
    // entry.
    core::dsl::cancelJob(kDetectJob);
    detecting = false;
    manualError.clear();
    startupStage = StartupStage::ManualEntry;
}

void App::chooseLocation(const game::GameLocationCandidate& location) {
    steamRoot = location.steam_root;
    localDataPath = location.local_data;
    // An empty list leads to NoUsers, one folder is saved at once, several need a choice.
    userFolders = game::list_user_folders(localDataPath);
    selectedIndex = -1;
    if (userFolders.empty()) {
        startupStage = StartupStage::NoUsers;
    } else if (userFolders.size() == 1) {
        saveUserFolder(userFolders.front());
    } else {
        startupStage = StartupStage::UserChoice;
    }
}

void App::saveUserFolder(const fs::path& folder) {
    // Works on a copy so a failed write leaves config as it was; config is replaced only after the
    // file is written.
    game::StartConfig next = config;
    next.steam_dir = steamRoot;
    next.steam_dir_scanned = true;
    next.game_user_dir = folder;
    if (!game::save_start_config(configPath, next)) {
        startupStage = StartupStage::SaveFailed;
        reportError(explainWriteFailure(kSaveFailedMessage));
        return;
    }
    config = next;
    // The detected path is confirmed once, on the run that created start.ini.
    startupStage = configMissing ? StartupStage::PathDetected : StartupStage::None;
    // Cleared so a later save in the same run, such as after redetect, ends in None instead of
    // PathDetected.
    configMissing = false;
}

void App::confirmManualEntry() {
    const std::string typed = normalizeTypedPath(manualInput, homeFolder());
    // A blank or quotes-only entry does nothing and shows no error.
    if (typed.empty()) return;
    const std::optional<game::GameLocationCandidate> location = game::validate_local_data(typed);
    if (!location) {
        manualError = kManualEntryError;
        reportError(manualError);
        return;
    }
    manualError.clear();
    chooseLocation(*location);
}

void App::confirmChoice() {
    if (selectedIndex < 0) return;
    const auto index = static_cast<std::size_t>(selectedIndex);
    // The index is checked against the list of the current stage, so a selection left over from
    // the other stage is ignored.
    if (startupStage == StartupStage::LocationChoice && index < candidates.size()) {
        chooseLocation(game::GameLocationCandidate(candidates[index]));
    } else if (startupStage == StartupStage::UserChoice && index < userFolders.size()) {
        saveUserFolder(fs::path(userFolders[index]));
    }
}

void App::cancelStartup() {
    // Only the three stages that wait for input can be cancelled; message stages are closed by
    // closeStartupMessage instead.
    if (startupStage == StartupStage::ManualEntry || startupStage == StartupStage::LocationChoice ||
        startupStage == StartupStage::UserChoice) {
        startupStage = StartupStage::Cancelled;
    }
}

void App::closeStartupMessage() {
    if (startupStage == StartupStage::PathDetected || startupStage == StartupStage::NoUsers ||
        startupStage == StartupStage::Cancelled || startupStage == StartupStage::SaveFailed) {
        startupStage = StartupStage::None;
    }
}

void App::moveSelection(int delta) {
    std::size_t count = 0;
    if (startupStage == StartupStage::LocationChoice) count = candidates.size();
    if (startupStage == StartupStage::UserChoice) count = userFolders.size();
    if (count == 0 || delta == 0) return;
    const int last = static_cast<int>(count) - 1;
    // With nothing selected, a downward step picks the first entry and an upward step the last.
    if (selectedIndex < 0) {
        selectedIndex = delta > 0 ? 0 : last;
        return;
    }
    // Otherwise the index is clamped: with 3 entries at index 1, a delta of +5 gives 2 and -5
    // gives 0.
    selectedIndex = std::clamp(selectedIndex + delta, 0, last);
}

void App::redetect() {
    // Enabled mods have replaced files in the current game folder, and their backups belong to it:
    // switching folders now would leave those files modified and restore the new folder from the old
    // one's backups later.
    std::vector<std::uint64_t> enabled;
    try {
        enabled = mods::read_enabled(programDir);
    } catch (const std::exception& error) {
        // A store that cannot be read blocks detection as well, since it cannot be shown that no
        // mod is enabled.
        showFailure(error.what());
        return;
    }
    if (!enabled.empty()) {
        modsMessage = kRedetectWhileEnabledMessage;
        return;
    }
    startDetection();
}

// ---- installed mods ----

void App::markInstalledModsChanged() {
    // Only an atomic store and a redraw request, so any thread may call it; the listing itself
    // starts in refreshIfNeeded on the UI thread.
    modsChanged_.store(true);
    app::invalidate();
}

void App::refreshMods() {
    loading = true;
    // Copied so the worker never reads the App's fields.
    const fs::path root = programDir;
    core::dsl::runJob(
        kModsListJob, true,
        [root](const std::atomic<bool>&) {
            ModsListResult result;
            try {
                result.mods = mods::list_installed(root);
                for (const mods::InstalledMod& mod : result.mods) {
                    if (mod.preview.empty()) continue;
                    fs::path thumbnail = mods::thumbnail_path(root, mod.id, mod.preview);
                    if (thumbnail.empty()) continue;
                    std::error_code ec;
                    (fs::is_regular_file(thumbnail, ec) ? result.thumbnails : result.missing)[mod.id] = std::move(thumbnail);
                }
                // Set only after every mod is handled, so an exception anywhere leaves ok false
                // and drops the partial list.
                result.ok = true;
            } catch (const std::exception& error) {
                result.message = error.what();
            }
            return result;
        },
        [this](ModsListResult result) {
            loading = false;
            loaded = true;
            // On failure the previous list stays and loaded is still set, so no new listing starts
            // until the store is marked changed again.
            if (!result.ok) {
                showFailure(result.message);
                return;
            }
            mods = std::move(result.mods);
            modsPage.order_dirty = false;
            modsPage.order_failed = false;
            modsPage.thumbnails = std::move(result.thumbnails);
            modsPage.thumbnails_missing = std::move(result.missing);
            modsPage.thumbnails_failed.clear();
            // Bumped for every applied list so views keyed on it see a new list.
            ++list_generation;
            // These follow-ups read the fresh mods list, so they run only after it is applied.
            refreshConflicts(*this);
            loadProfiles(*this);
            checkGameFolderAfterListLoad(*this);
        });
}

void App::refreshIfNeeded() {
    // Returning before the exchange keeps the mark set until the mods page's job ends.
    if (modsPage.busy) return;
    const bool marked = modsChanged_.exchange(false);
    const bool listPage = page == Page::Home || page == Page::Mods;
    // Unmarked, a listing starts only on the home or mods page and only once, unless one is
    // already running.
    if (marked || (listPage && !loaded && !loading)) refreshMods();
}

// ---- actions ----

void App::showFailure(const std::string& message) {
    modsMessage = message;
    reportError(message);
}

std::string App::explainWriteFailure(const std::string& message) const {
    // With no read-only notice the message is returned as given; otherwise the notice follows on
    // its own line.
    if (options_.readOnlyNotice.empty()) return message;
    return message + "\n" + options_.readOnlyNotice;
}

void App::openInShell(const char* jobKey, std::string target, std::string failure) {
    core::dsl::runJobOnThread(
        jobKey, true,
        [target = std::move(target), wait = options_.shellOpenWait](const std::atomic<bool>&) {
            return platform::openWithShell(target, wait);
        },
        [this, failure = std::move(failure), launch = jobKey == std::string(kLaunchJob)](bool ok) {
            if (launch) launching = false;
            if (!ok) showFailure(failure);
        });
}

void App::launchGame() {
    if (launching) return;
    const fs::path exe = game::game_executable_path(config.game_user_dir);
    std::error_code ec;
    // An error while checking counts as a missing executable.
    if (exe.empty() || !fs::exists(exe, ec)) {
        showFailure(kMissingExeMessage);
        return;
    }
    launching = true;
    openInShell(kLaunchJob, kSteamLaunchUrl, kLaunchFailedMessage);
}

void App::openModsFolder() {
    const fs::path folder = programDir / "mods" / "mod";
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The folder must both be created or present and pass is_usable_directory before the shell is
    // asked to open it.
    if (ec || !game::is_usable_directory(folder)) {
        showFailure(kModsFolderFailedMessage);
        return;
    }
    openInShell(kModsFolderJob, core::util::pathToUtf8(folder), kModsFolderFailedMessage);
}

void App::openWebsite() { openInShell(kWebsiteJob, websiteAddress(), kWebsiteFailedMessage); }

bool App::openInstaller(std::vector<fs::path> sources) {
    // With no installer window yet, the sources are refused like a running batch.
    if (!options_.openInstaller) return false;
    // The game folder is passed as a getter, so the installer reads config when a batch starts
    // rather than now; afterBatch marks the list changed.
    return options_.openInstaller([this] { return config.game_user_dir; }, std::move(sources),
                                  [this] { markInstalledModsChanged(); });
}

void App::takeOpenRequests() {
    if (!options_.openInbox) return;
    for (const std::vector<std::string>& arguments : options_.openInbox->take()) {
        OpenRequest request = classifyOpenArguments(arguments);
        // Refused arguments are reported, yet the request's accepted packages are still queued.
        if (!request.refused.empty()) showFailure(refusedArgumentsMessage(request.refused));
        // Queued as if dropped on the window: nothing installs before "开始安装". A running batch
        // refuses them, which the installer window itself says.
        if (!request.packages.empty()) openInstaller(std::move(request.packages));
    }
}

fs::path App::legacyDefaultFolder() const {
    // Candidates set in the options replace this machine's, which keeps the search independent of
    // the real system.
    const std::vector<fs::path> places = options_.legacyCandidates ? *options_.legacyCandidates : machineLegacyCandidates();
    for (const fs::path& place : places) {
        if (game::is_usable_directory(place)) return place;
    }
    // When no candidate is a folder the first is still returned so the dialog can show it; with no
    // candidates an empty path.
    return places.empty() ? fs::path() : places.front();
}

void App::startLegacyImport() {
    if (legacyImporting) return;
    const fs::path folder = legacyDefaultFolder();
    // The default folder is shown in the dialog's input, so a failed scan leaves it ready to edit.
    legacyInput = core::util::pathToUtf8(folder);
    // manual false makes a failure with no reason show the not-found text rather than the
    // invalid-input text.
    scanLegacyFolder(folder, false);
}

void App::confirmLegacyInput() {
    if (legacyImporting) return;
    const std::string typed = normalizeTypedPath(legacyInput, homeFolder());
    if (typed.empty()) return;
    scanLegacyFolder(core::util::pathFromUtf8(typed), true);
}

void App::scanLegacyFolder(const fs::path& folder, bool manual) {
    legacyImporting = true;
    core::dsl::runJobOnThread(
        kLegacyImportJob, true,
        [folder](const std::atomic<bool>& cancel) {
            LegacyScanResult result;
            // The cancel flag is handed to the scan, so cancelling the job key can stop it early.
            result.scan = mods::scan_legacy_mods(folder, &cancel);
            result.ok = result.scan.ok;
            return result;
        },
        [this, manual](LegacyScanResult result) {
            legacyImporting = false;
            // Each scan log line goes to the run's error log, on success as well as failure.
            for (const std::string& line : result.scan.log) reportError(line);
            if (result.ok) {
                // A busy installer keeps the dialog open with the busy message; the input is kept
                // for a later retry.
                if (!openInstaller(std::move(result.scan.folders))) {
                    legacyMessage = kLegacyBusyMessage;
                    legacyDialogOpen = true;
                    return;
                }
                legacyMessage.clear();
                legacyInput.clear();
                legacyDialogOpen = false;
                return;
            }
            // The scan's own reason (too many folders, a link inside a mod) says more than the
            // generic text, which is kept for "nothing found".
            if (!result.scan.message.empty()) {
                legacyMessage = result.scan.message;
            } else {
                legacyMessage = manual ? kLegacyInvalidInputMessage : kLegacyNotFoundMessage;
            }
            legacyDialogOpen = true;
        });
}

void App::reportError(const std::string& message) { errorLog.report_error(message); }

void App::submitFeedback() {
    if (feedbackSubmitting) return;
    // Input errors are shown in the dialog and nothing is sent; a submission already running makes
    // this call do nothing.
    feedbackError = feedbackInputError(feedbackEmail, feedbackText);
    if (!feedbackError.empty()) return;
    feedbackSubmitting = true;
    online::start_feedback_submit(online::make_feedback_request(feedbackEmail, feedbackText, errorLog),
                                  [this](online::FeedbackResult result) {
                                      feedbackSubmitting = false;
                                      if (result.ok) {
                                          feedbackDialogOpen = false;
                                          feedbackText.clear();
                                          feedbackError.clear();
                                          modsMessage = result.message;
                                          return;
                                      }
                                      feedbackError = result.message;
                                      // A failure keeps the dialog and its text, so the user can
                                      // submit again, and is logged with a prefix.
                                      reportError("反馈提交失败：" + result.message);
                                  });
}

}  // namespace plexo::pages
