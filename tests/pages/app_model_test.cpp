/*
 * Drives the App model without a window. Each test builds a FakeMachine, constructs an App on its
 * options and triggers an action, then runs background job completions with drainUntil until the
 * flag that action raised drops. xdg-open is replaced through StandInPrograms by small shell
 * scripts that write their first argument to $LOG. Online calls are pointed at a local HttpServer
 * through PLEXO_UPDATE_ORIGIN.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/dsl/background_jobs.h"
#include "game/start_config.h"
#include "pages/app.h"
#include "tests/pages/app_fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/stand_in_programs.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::pages;
using plexo::testing::drainFor;
using plexo::testing::drainUntil;
using plexo::testing::FakeMachine;
using plexo::testing::readFile;
using plexo::testing::writeFile;

// A start.ini that names a user folder and says the scan was done.
std::string configText(const fs::path& steam, const fs::path& user) {
    // The same keys FakeMachine::configure writes, but without data/folder_index.txt.
    return "steam_dir=" + steam.string() + "\nsteam_dir_scanned=true\ngame_user_dir=" + user.string() + "\n";
}

bool detectionDone(const App& app) { return !app.detecting; }

// Copies the error log's lines into a vector, so whole logs compare with EXPECT_EQ.
std::vector<std::string> logged(const App& app) {
    return {app.errorLog.lines().begin(), app.errorLog.lines().end()};
}

TEST(AppStartup, DetectionOutcomes) {
    // libraries[0] becomes a library folder named Steam and libraries[1] one named SteamLibrary,
    // so no case may list more than two.
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> libraries;  // users per library (Steam, SteamLibrary)
        bool startIniPresent;
        StartupStage stage;
        const char* savedUser;  // expected game_user_dir's last part, nullptr: start.ini not written
    };
    // One library with one user is adopted and saved. Two users or two libraries leave a choice
    // and write nothing. An empty LocalData, or one holding only 00000000, counts as having no
    // user.
    const std::vector<Case> cases{
        {"no Steam at all", {}, false, StartupStage::ManualEntry, nullptr},
        {"first run, one library, one user", {{"12345"}}, false, StartupStage::PathDetected, "12345"},
        {"start.ini names a missing folder", {{"12345"}}, true, StartupStage::None, "12345"},
        {"two users", {{"111", "222"}}, false, StartupStage::UserChoice, nullptr},
        {"two libraries", {{"111"}, {"222"}}, false, StartupStage::LocationChoice, nullptr},
        {"no user folder", {{}}, false, StartupStage::NoUsers, nullptr},
        {"only 00000000", {{"00000000"}}, false, StartupStage::NoUsers, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMachine machine;
        const char* names[] = {"Steam", "SteamLibrary"};
        for (std::size_t i = 0; i < c.libraries.size(); ++i) machine.addLibrary(names[i], c.libraries[i]);
        // This start.ini parses, but its user folder under the never-created gone folder is
        // missing, so detection still runs. The single user found replaces it without a dialog,
        // with StartupStage::None rather than PathDetected.
        const std::string before = configText(machine.drive() / "gone", machine.drive() / "gone/LocalData/1");
        if (c.startIniPresent) writeFile(machine.startIni(), before);
        App app(machine.options());
        // configMissing reflects only whether start.ini existed at construction. detecting is
        // raised by the constructor itself, before any draining.
        EXPECT_EQ(app.configMissing, !c.startIniPresent);
        EXPECT_TRUE(app.detecting);
        ASSERT_TRUE(drainUntil([&] { return detectionDone(app); }));
        EXPECT_EQ(app.startupStage, c.stage);
        // Read back in every case. When nothing was written, the loaded config must report the
        // scan as not done.
        const plexo::game::StartConfig saved = plexo::game::load_start_config(machine.startIni());
        if (c.savedUser != nullptr) {
            EXPECT_TRUE(saved.steam_dir_scanned);
            EXPECT_EQ(saved.steam_dir, machine.drive() / "Steam");
            EXPECT_EQ(saved.game_user_dir.filename(), c.savedUser);
            EXPECT_EQ(app.config.game_user_dir, saved.game_user_dir);
        } else if (c.startIniPresent) {
            // A case that saves nothing must leave an existing start.ini byte for byte.
            EXPECT_EQ(readFile(machine.startIni()), before);
        } else {
            EXPECT_FALSE(saved.steam_dir_scanned);
        }
    }
}

TEST(AppStartup, AUsableConfiguredFolderSkipsDetection) {
    FakeMachine machine;
    const fs::path localData = machine.addLibrary("Steam", {"12345"});
    writeFile(machine.startIni(), configText(machine.drive() / "Steam", localData / "12345"));
    App app(machine.options());
    // The configured user folder exists, so the constructor starts no detection and shows no
    // startup dialog.
    EXPECT_FALSE(app.detecting);
    EXPECT_EQ(app.startupStage, StartupStage::None);
}

TEST(AppStartup, ChoosingAUserSavesThreeKeysAndConfirmsOnce) {
    FakeMachine machine;
    const fs::path localData = machine.addLibrary("Steam", {"111", "222"});
    App app(machine.options());
    ASSERT_TRUE(drainUntil([&] { return detectionDone(app); }));
    ASSERT_EQ(app.startupStage, StartupStage::UserChoice);
    app.confirmChoice();  // nothing selected: nothing happens
    EXPECT_EQ(app.startupStage, StartupStage::UserChoice);
    // selectedIndex starts before the first row. One step down lands on row 0, and further steps
    // stop at the last row, index 1.
    app.moveSelection(+1);
    EXPECT_EQ(app.selectedIndex, 0);
    app.moveSelection(+1);
    app.moveSelection(+1);  // stays on the last row
    EXPECT_EQ(app.selectedIndex, 1);
    // Confirming row 1 saves user 222 together with steam_dir and steam_dir_scanned, the three
    // keys checked below.
    app.confirmChoice();
    EXPECT_EQ(app.startupStage, StartupStage::PathDetected);
    const std::string text = readFile(machine.startIni());
    EXPECT_NE(text.find("steam_dir=" + (machine.drive() / "Steam").string() + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("steam_dir_scanned=true\n"), std::string::npos) << text;
    EXPECT_NE(text.find("game_user_dir=" + (localData / "222").string() + "\n"), std::string::npos) << text;
    app.closeStartupMessage();
    EXPECT_EQ(app.startupStage, StartupStage::None);
}

TEST(AppStartup, CancellingAChoiceLeavesStartIniByteForByte) {
    FakeMachine machine;
    machine.addLibrary("Steam", {"111"});
    machine.addLibrary("SteamLibrary", {"222"});
    // CRLF line ends, a comment line and an unknown key, so any rewrite would show in the byte
    // comparison below.
    const std::string before = "# mine\r\nsteam_dir_scanned=false\r\nextra=kept\r\n";
    writeFile(machine.startIni(), before);
    App app(machine.options());
    ASSERT_TRUE(drainUntil([&] { return detectionDone(app); }));
    ASSERT_EQ(app.startupStage, StartupStage::LocationChoice);
    // Moving up from no selection lands on the last row, index 1 of the two libraries.
    app.moveSelection(-1);
    EXPECT_EQ(app.selectedIndex, 1);
    // Cancelling moves to Cancelled without touching start.ini.
    app.cancelStartup();
    EXPECT_EQ(app.startupStage, StartupStage::Cancelled);
    EXPECT_EQ(readFile(machine.startIni()), before);
    app.closeStartupMessage();
    EXPECT_EQ(app.startupStage, StartupStage::None);
}

TEST(AppStartup, UnwritableStartIniShowsSaveFailedAndLogsIt) {
    FakeMachine machine;
    machine.addLibrary("Steam", {"111"});
    // A folder at the start.ini path makes the save fail.
    fs::create_directories(machine.startIni());  // a folder where the file should be
    App app(machine.options());
    ASSERT_TRUE(drainUntil([&] { return detectionDone(app); }));
    EXPECT_EQ(app.startupStage, StartupStage::SaveFailed);
    // Exactly one log line, the save-failed text. The in-memory config is not switched to the
    // detected user.
    EXPECT_EQ(logged(app), std::vector<std::string>{kSaveFailedMessage});
    EXPECT_TRUE(app.config.game_user_dir.empty()) << "the configuration in memory stays the previous one";
    EXPECT_TRUE(fs::is_directory(machine.startIni()));
}

TEST(AppStartup, AReadOnlyDataFolderIsNamedWhenAWriteFails) {
    FakeMachine machine;
    machine.addLibrary("Steam", {"111"});
    fs::create_directories(machine.startIni());
    AppOptions options = machine.options();
    // The notice names the data folder and must appear on the same log line as the save failure.
    options.readOnlyNotice = "数据目录 /media/usb/plexo 是只读的";
    App app(std::move(options));
    ASSERT_TRUE(drainUntil([&] { return detectionDone(app); }));
    EXPECT_EQ(app.startupStage, StartupStage::SaveFailed);
    // The log keeps one line per message: the notice's line break becomes a blank there.
    EXPECT_EQ(logged(app), std::vector<std::string>{std::string(kSaveFailedMessage) + " 数据目录 /media/usb/plexo 是只读的"});
}

TEST(AppStartup, ManualEntryTrimsExpandsAndValidates) {
    FakeMachine machine;
    App app(machine.options());
    ASSERT_TRUE(drainUntil([&] { return detectionDone(app); }));
    ASSERT_EQ(app.startupStage, StartupStage::ManualEntry);

    // A folder that does not exist sets manualError. Confirming it again adds no second log line.
    app.manualInput = "/nowhere/LocalData";
    app.confirmManualEntry();
    EXPECT_EQ(app.manualError, kManualEntryError);
    app.confirmManualEntry();
    EXPECT_EQ(logged(app), std::vector<std::string>{kManualEntryError}) << "the same error twice is logged once";

    // Installed after the scan ran, typed with quotes and blanks and below "~".
    const fs::path localData = machine.addLibrary("Steam", {"777"});
    // HOME points at the fake drive so the typed ~ expands below it. It is reset right after the
    // confirm, before any assertion could end the test.
    const char* savedHome = getenv("HOME");
    const std::string oldHome = savedHome != nullptr ? savedHome : "";
    setenv("HOME", machine.drive().c_str(), 1);
    // Blanks and the double quotes are stripped before ~ is expanded, giving
    // drive()/Steam/steamapps/common/<game>/LocalData, whose single user 777 is adopted.
    app.manualInput = "  \"~/Steam/steamapps/common/" + std::string(plexo::testing::kGameFolder) + "/LocalData\" ";
    app.confirmManualEntry();
    setenv("HOME", oldHome.c_str(), 1);
    EXPECT_EQ(app.manualError, "");
    EXPECT_EQ(app.startupStage, StartupStage::PathDetected);
    EXPECT_EQ(app.config.game_user_dir, localData / "777");
}

TEST(AppStartup, ManualEntryDuringDetectionDropsTheScan) {
    FakeMachine machine;
    machine.addLibrary("Steam", {"111"});
    App app(machine.options());
    // Choosing manual entry during detection drops the running scan at once.
    app.enterPathManually();
    EXPECT_FALSE(app.detecting);
    EXPECT_EQ(app.startupStage, StartupStage::ManualEntry);
    // The scan's completion, still run here, must be ignored: stage unchanged, no candidates.
    drainFor(std::chrono::milliseconds(300));
    EXPECT_EQ(app.startupStage, StartupStage::ManualEntry);
    EXPECT_TRUE(app.candidates.empty());
}

TEST(TypedPath, BlanksQuotesAndHome) {
    struct Case {
        const char* typed;
        const char* expected;
    };
    const std::vector<Case> cases{
        {"  /a/b  ", "/a/b"},
        {"\"/a b/c\"", "/a b/c"},
        {"'/x'\t\n", "/x"},
        {"~/Games/LocalData", "/home/deck/Games/LocalData"},
        {"~", "/home/deck"},
        {"~other/x", "~other/x"},
        {" \" ' ", ""},
    };
    // The home argument ends in '/', yet "~" alone gives no trailing slash and "~/Games" joins
    // with a single slash. "~other" stays as typed, and a string of only quotes and blanks becomes
    // empty.
    for (const Case& c : cases) EXPECT_EQ(normalizeTypedPath(c.typed, "/home/deck/"), c.expected) << c.typed;
}

TEST(AppActions, LaunchGameThroughTheShell) {
    struct Case {
        const char* name;
        const char* xdgOpen;  // nullptr: no game executable
        std::string message;
    };
    // xdgOpen is the script's body. It writes its first argument to $LOG, and in the second case
    // exits 4, which must surface as kLaunchFailedMessage.
    const std::vector<Case> cases{
        {"started", "printf '%s' \"$1\" > \"$LOG\"", ""},
        {"xdg-open fails", "printf '%s' \"$1\" > \"$LOG\"; exit 4", kLaunchFailedMessage},
        {"no masterduel.exe", nullptr, kMissingExeMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMachine machine;
        const fs::path localData = machine.addLibrary("Steam", {"1"});
        // Without masterduel.exe the launch fails with kMissingExeMessage. xdg-open is still
        // installed, exiting 0, but its log is not checked.
        if (c.xdgOpen == nullptr) fs::remove(localData.parent_path() / "masterduel.exe");
        writeFile(machine.startIni(), configText(machine.drive() / "Steam", localData / "1"));
        plexo::testing::StandInPrograms programs;
        programs.add("xdg-open", c.xdgOpen != nullptr ? c.xdgOpen : "exit 0");
        App app(machine.options());
        app.launchGame();
        // launching drops once the job's completion has run. modsMessage and the log then hold the
        // outcome, and success leaves both empty.
        ASSERT_TRUE(drainUntil([&] { return !app.launching; }));
        EXPECT_EQ(app.modsMessage, c.message);
        if (c.xdgOpen != nullptr) {
            // xdg-open receives kSteamLaunchUrl as its argument, not the path of the exe.
            EXPECT_EQ(programs.log("xdg-open"), kSteamLaunchUrl);
        }
        if (!c.message.empty()) {
            EXPECT_EQ(logged(app), std::vector<std::string>{c.message});
        }
    }
}

TEST(AppActions, ModsFolderIsCreatedAndOpened) {
    FakeMachine machine;
    plexo::testing::StandInPrograms programs;
    programs.add("xdg-open", "printf '%s' \"$1\" > \"$LOG\"");
    App app(machine.options());
    app.openModsFolder();
    // Until the job has ended: it reads PATH, which the stand-ins restore when the test ends.
    ASSERT_TRUE(drainUntil([&] { return core::dsl::backgroundJobs().jobState(kModsFolderJob) != core::dsl::kJobRunning; }));
    // mods/mod is created below programDir, and that path is what xdg-open receives.
    EXPECT_TRUE(fs::is_directory(machine.program() / "mods/mod"));
    EXPECT_EQ(programs.log("xdg-open"), (machine.program() / "mods/mod").string());

    writeFile(machine.program() / "blocked", "");
    AppOptions options = machine.options();
    options.programDir = machine.program() / "blocked";  // a file where the folder would go
    App blocked(options);
    blocked.openModsFolder();
    // The failure message is set by openModsFolder itself, with no draining.
    EXPECT_EQ(blocked.modsMessage, kModsFolderFailedMessage);
}

TEST(AppMods, ListLoadsOnTheHomePageAndReloadsWhenMarked) {
    FakeMachine machine;
    const fs::path localData = machine.addLibrary("Steam", {"1"});
    writeFile(machine.startIni(), configText(machine.drive() / "Steam", localData / "1"));
    App app(machine.options());
    // refreshIfNeeded loads the list on Home but not on Settings.
    app.page = Page::Settings;
    app.refreshIfNeeded();
    EXPECT_FALSE(app.loading) << "the settings page does not need the list";
    app.page = Page::Home;
    app.refreshIfNeeded();
    EXPECT_TRUE(app.loading);
    ASSERT_TRUE(drainUntil([&] { return app.loaded; }));
    // list_generation counts finished loads. The list is empty because nothing was installed.
    EXPECT_EQ(app.list_generation, 1u);
    EXPECT_TRUE(app.mods.empty());
    app.refreshIfNeeded();
    EXPECT_FALSE(app.loading) << "loaded once, not reloaded every build";

    // The mark is set from another thread. It makes the next refreshIfNeeded reload, even on the
    // Settings page where a first load would not start.
    std::thread([&] { app.markInstalledModsChanged(); }).join();
    app.page = Page::Settings;
    app.refreshIfNeeded();
    EXPECT_TRUE(app.loading);
    ASSERT_TRUE(drainUntil([&] { return !app.loading; }));
    EXPECT_EQ(app.list_generation, 2u);
}

TEST(AppMods, RedetectIsRefusedWhileAModIsEnabled) {
    FakeMachine machine;
    const fs::path localData = machine.addLibrary("Steam", {"1"});
    writeFile(machine.startIni(), configText(machine.drive() / "Steam", localData / "1"));
    // An empty file under mods/enabled is enough to count as an enabled mod and block redetection.
    writeFile(machine.program() / "mods/enabled/7", "");
    App app(machine.options());
    // Refused at once: no detection starts, and the message is set without draining.
    app.redetect();
    EXPECT_FALSE(app.detecting);
    EXPECT_EQ(app.modsMessage, kRedetectWhileEnabledMessage);

    fs::remove(machine.program() / "mods/enabled/7");
    app.modsMessage.clear();
    // With the file removed, the same call starts a fresh detection.
    app.redetect();
    EXPECT_TRUE(app.detecting);
    ASSERT_TRUE(drainUntil([&] { return detectionDone(app); }));
    EXPECT_EQ(app.startupStage, StartupStage::None) << "one result is adopted silently";
}

TEST(AppLegacy, DefaultFolderThenManualEntry) {
    FakeMachine machine;
    // Folders b and a are written in that order, so the check below shows the queued sources come
    // out sorted.
    const fs::path smod = machine.drive() / "d/Plexo工具箱/mod/smod";
    writeFile(smod / "b/0000/x", "x");
    writeFile(smod / "a/0000/y", "y");
    std::vector<fs::path> queued;
    int opened = 0;
    AppOptions options = machine.options();
    // The only default candidate does not exist, so the automatic import opens the dialog
    // prefilled with that path.
    options.legacyCandidates = std::vector<fs::path>{machine.drive() / "wine-d/Plexo工具箱/mod/smod"};
    // Records the sources and reports success, counting how often it is called.
    options.openInstaller = [&](std::function<fs::path()>, std::vector<fs::path> sources, std::function<void()>) {
        queued = std::move(sources);
        ++opened;
        return true;
    };
    App app(options);

    app.startLegacyImport();
    EXPECT_TRUE(app.legacyImporting);
    ASSERT_TRUE(drainUntil([&] { return !app.legacyImporting; }));
    EXPECT_TRUE(app.legacyDialogOpen);
    EXPECT_EQ(app.legacyMessage, kLegacyNotFoundMessage);
    EXPECT_EQ(app.legacyInput, (machine.drive() / "wine-d/Plexo工具箱/mod/smod").string());

    // A folder holding no mods is rejected with kLegacyInvalidInputMessage, and the installer is
    // not opened.
    app.legacyInput = (machine.drive() / "nothing-here").string();
    app.confirmLegacyInput();
    ASSERT_TRUE(drainUntil([&] { return !app.legacyImporting; }));
    EXPECT_EQ(app.legacyMessage, kLegacyInvalidInputMessage);
    EXPECT_EQ(opened, 0);

    // Quotes and blanks are trimmed as for typed paths. A valid smod folder queues each mod folder
    // in sorted order, then closes and clears the dialog.
    app.legacyInput = " '" + smod.string() + "' ";
    app.confirmLegacyInput();
    ASSERT_TRUE(drainUntil([&] { return !app.legacyImporting; }));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(queued, (std::vector<fs::path>{smod / "a", smod / "b"}));
    EXPECT_FALSE(app.legacyDialogOpen);
    EXPECT_EQ(app.legacyMessage, "");
    EXPECT_EQ(app.legacyInput, "");
}

}  // namespace

namespace {

using plexo::testing::ScopedVariable;

TEST(AppFeedback, InputChecksThenSubmissionAgainstTheServer) {
    plexo::testing::HttpServer server;
    // Online calls go to the local server, and no_proxy=* keeps proxy settings from catching those
    // requests.
    ScopedVariable origin("PLEXO_UPDATE_ORIGIN", server.baseUrl());
    ScopedVariable noProxy("no_proxy", "*");
    FakeMachine machine;
    App app(machine.options());
    // This error lands in the error log, which the submitted feedback carries, as checked at the
    // end.
    app.reportError("无法写入 start.ini，请检查程序目录的写入权限。");
    app.feedbackDialogOpen = true;

    // An incomplete address fails the email check locally, so nothing is sent and
    // feedbackSubmitting stays false.
    app.feedbackEmail = "user@qq";
    app.feedbackText = "游戏闪退";
    app.submitFeedback();
    EXPECT_EQ(app.feedbackError, "请输入有效的 QQ邮箱");
    EXPECT_FALSE(app.feedbackSubmitting);

    // Failure: the dialog stays open with the text, the failure is logged.
    app.feedbackEmail = "12345@qq.com";
    server.setRoute("/api/submit.php", plexo::testing::HttpResponse::withBody(500, "oops"));
    app.submitFeedback();
    EXPECT_TRUE(app.feedbackSubmitting);
    ASSERT_TRUE(drainUntil([&] { return !app.feedbackSubmitting; }));
    EXPECT_TRUE(app.feedbackDialogOpen);
    EXPECT_EQ(app.feedbackText, "游戏闪退");
    EXPECT_FALSE(app.feedbackError.empty());
    // The log line is a fixed prefix followed by the same text as feedbackError.
    EXPECT_EQ(logged(app).back(), "反馈提交失败：" + app.feedbackError);

    // Success: the dialog closes and the server's message shows in the message box.
    server.setRoute("/api/submit.php",
                    plexo::testing::HttpResponse::withBody(200, R"({"success":true,"message":"感谢您的反馈"})",
                                                           {{"Content-Type", "application/json"}}));
    // A JSON answer with success true closes the dialog, shows the server's message and clears the
    // typed text.
    app.submitFeedback();
    ASSERT_TRUE(drainUntil([&] { return !app.feedbackSubmitting; }));
    EXPECT_FALSE(app.feedbackDialogOpen);
    EXPECT_EQ(app.modsMessage, "感谢您的反馈");
    EXPECT_EQ(app.feedbackText, "");
    // The request body holds the email under "qq" and the logged error text.
    const std::string sent = server.requests().back().body;
    EXPECT_NE(sent.find(R"("qq":"12345@qq.com")"), std::string::npos) << sent;
    EXPECT_NE(sent.find("无法写入 start.ini"), std::string::npos) << sent;
}

TEST(AppLegacy, AnImportTheInstallerRefusesKeepsTheDialogWithTheReason) {
    FakeMachine machine;
    const fs::path smod = machine.drive() / "smod";
    writeFile(smod / "a/0000/y", "y");
    AppOptions options = machine.options();
    options.legacyCandidates = std::vector<fs::path>{smod};
    // The installer refuses to open, so the dialog stays with kLegacyBusyMessage and keeps the
    // candidate path.
    options.openInstaller = [](std::function<fs::path()>, std::vector<fs::path>, std::function<void()>) { return false; };
    App app(options);

    app.startLegacyImport();
    ASSERT_TRUE(drainUntil([&] { return !app.legacyImporting; }));
    EXPECT_TRUE(app.legacyDialogOpen);
    EXPECT_EQ(app.legacyMessage, kLegacyBusyMessage);
    EXPECT_EQ(app.legacyInput, smod.string());
}

}  // namespace

namespace {

using plexo::testing::HttpResponse;
using plexo::testing::ScopedVariable;

// The first build starts the update check; its answer decides the badge, and a failure goes to the
// error log unless the build has no update service at all.
TEST(AppUpdate, CheckOutcomesAgainstTheServer) {
    struct Case {
        const char* name;
        std::optional<HttpResponse> answer;  // unset: no update service configured
        UpdateState state;
        std::string message;  // updateMessage
        bool logged;
    };
    const plexo::testing::HeaderList json{{"Content-Type", "application/json"}};
    // The running version is 2.1.6 (see NoticeTexts). Both latest_version and version are read:
    // 2.1.7 counts as newer, while 2.1.6 and v2.2 count as up to date. A refusal passes the
    // server's error text through to updateMessage.
    const std::vector<Case> cases{
        {"newer", HttpResponse::withBody(200, R"({"ok":true,"latest_version":"2.1.7"})", json), UpdateState::Available, "", false},
        {"same", HttpResponse::withBody(200, R"({"ok":true,"version":"2.1.6"})", json), UpdateState::UpToDate, "", false},
        {"letter before the version", HttpResponse::withBody(200, R"({"ok":true,"version":"v2.2"})", json),
         UpdateState::UpToDate, "", false},
        {"service refuses", HttpResponse::withBody(200, R"({"ok":false,"error":"维护中"})", json), UpdateState::Failed, "维护中",
         true},
        {"not configured", std::nullopt, UpdateState::Failed, "版本查询失败：未配置在线服务地址", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plexo::testing::HttpServer server;
        // An empty PLEXO_UPDATE_ORIGIN is how this test leaves the service unconfigured. The
        // server still runs but gets no route.
        ScopedVariable origin("PLEXO_UPDATE_ORIGIN", c.answer ? server.baseUrl() : std::string());
        ScopedVariable noProxy("no_proxy", "*");
        if (c.answer) server.setRoute("/api/submit.php", *c.answer);
        FakeMachine machine;
        App app(machine.options());
        // Checking is set before startUpdateCheck returns, so it is seen without draining.
        startUpdateCheck(app);
        EXPECT_EQ(app.updateState, UpdateState::Checking);
        ASSERT_TRUE(drainUntil([&] { return app.updateState != UpdateState::Checking; }));
        EXPECT_EQ(app.updateState, c.state);
        EXPECT_EQ(app.updateMessage, c.message);
        // The log text is printed only to explain a mismatch.
        EXPECT_EQ(!app.errorLog.lines().empty(), c.logged) << app.errorLog.error_log_text();
        if (c.state == UpdateState::Available) {
            EXPECT_EQ(app.updateInfo.version, "2.1.7");
        }
    }
}

TEST(AppUpdate, NoticeTexts) {
    plexo::online::UpdateInfo info;
    info.version = "2.1.7";
    // Without a title, the title is built from the version, and an empty published_at gives a
    // fixed unknown text.
    EXPECT_EQ(updateNoticeTitle(info), "Plexo工具箱 2.1.7 更新公告");
    EXPECT_EQ(updateVersionLine(info), "当前版本 v2.1.6 / 最新版本 v2.1.7");
    EXPECT_EQ(updatePublishedLine(info), "发布时间：未知");
    info.title = "春季更新";
    info.force_update = true;
    info.published_at = "2026-12-01";
    EXPECT_EQ(updateNoticeTitle(info), "春季更新");
    // A set title replaces the built one, and force_update appends a marker after two blanks on
    // the version line.
    EXPECT_EQ(updateVersionLine(info), "当前版本 v2.1.6 / 最新版本 v2.1.7  强制更新");
    EXPECT_EQ(updatePublishedLine(info), "发布时间：2026-12-01");
}

// What the update service answers when 2.1.7 is offered for download at `url`.
plexo::online::UpdateInfo offeredUpdate(const std::string& url) {
    plexo::online::UpdateInfo info;
    info.ok = true;
    info.version = "2.1.7";
    info.update_available = true;
    info.download_url = url;
    return info;
}

// A failed download leaves the badge and the notice's download for a retry; the error shows and is logged.
TEST(AppUpdate, FailedDownloadCanBeRetried) {
    plexo::testing::HttpServer server;
    ScopedVariable origin("PLEXO_UPDATE_ORIGIN", server.baseUrl());
    ScopedVariable noProxy("no_proxy", "*");
    FakeMachine machine;
    App app(machine.options());
    // applyUpdateInfo makes 2.1.7 available without a check. /missing.exe has no route on the
    // server, so the download fails.
    applyUpdateInfo(app, offeredUpdate(server.url("/missing.exe")));
    startUpdateDownload(app);
    EXPECT_EQ(app.updateState, UpdateState::Downloading);
    startUpdateDownload(app);  // ignored while it runs
    ASSERT_TRUE(drainUntil([&] { return app.updateState != UpdateState::Downloading; }));
    // The state returns to Available, so the download can be retried. The message, the result and
    // the last log line are the same text.
    EXPECT_EQ(app.updateState, UpdateState::Available);
    EXPECT_EQ(app.updateMessage.rfind("下载失败：", 0), 0u) << app.updateMessage;
    EXPECT_EQ(app.updateResult, app.updateMessage);
    EXPECT_EQ(app.errorLog.lines().back(), app.updateMessage);
    // The ignored second start sent nothing: only one request reached the server.
    EXPECT_EQ(server.requests().size(), 1u);
}

// A downloaded update is never run: its folder is opened through xdg-open, and the notice says where
// the package is.
TEST(AppUpdate, DownloadedUpdateOpensItsFolderThroughXdgOpen) {
    plexo::testing::HttpServer server;
    // The .deb route serves fixed bytes, which must be saved unchanged.
    server.setRoute("/plexo-2.1.7.deb", HttpResponse::withBody(200, "package bytes"));
    ScopedVariable origin("PLEXO_UPDATE_ORIGIN", server.baseUrl());
    ScopedVariable noProxy("no_proxy", "*");
    plexo::testing::StandInPrograms programs;
    programs.add("xdg-open", "printf '%s' \"$1\" > \"$LOG\"");
    FakeMachine machine;
    App app(machine.options());
    applyUpdateInfo(app, offeredUpdate(server.url("/plexo-2.1.7.deb")));
    startUpdateDownload(app);
    // Until the folder job has ended too: it reads PATH, which the stand-ins restore when the test ends.
    ASSERT_TRUE(drainUntil([&] {
        return app.updateState != UpdateState::Downloading &&
               core::dsl::backgroundJobs().jobState(kUpdateOpenFolderJob) != core::dsl::kJobRunning &&
               app.updateResult.find("已下载到") != std::string::npos;
    }));
    // The package is saved under update_download_dir of the program folder, and that folder, not
    // the file, is given to xdg-open.
    const fs::path folder = plexo::online::update_download_dir(machine.program());
    EXPECT_EQ(programs.log("xdg-open"), folder.string());
    std::vector<fs::path> saved;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) saved.push_back(entry.path());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(readFile(saved[0]), "package bytes");
    // The saved file must not have the owner execute bit.
    EXPECT_EQ(fs::status(saved[0]).permissions() & fs::perms::owner_exec, fs::perms::none);
    // updateResult names the saved file's full path.
    EXPECT_NE(app.updateResult.find(saved[0].string()), std::string::npos) << app.updateResult;
}

}  // namespace
