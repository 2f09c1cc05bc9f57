// The main window under Xvfb, driven by real X input on a temporary program folder and a fake Steam
// tree: the start-up dialogs, the pages, launching the game through a stand-in xdg-open. Screenshots
// (startup-screenshot.png, home-screenshot.png, home-game-changes-screenshot.png, settings-screenshot.png,
// mods-screenshot.png, mods-conflicts-screenshot.png, mods-conflicts-dialog-screenshot.png,
// mods-profiles-screenshot.png) go to the working directory.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/keysym.h>

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/dsl/background_jobs.h"
#include "mods/install_transaction.h"
#include "mods/mod_actions.h"
#include "mods/store_layout.h"
#include "pages/app.h"
#include "pages/main/ui_parts.h"
#include "pages/mods/mods_model.h"
#include "tests/app/ui_window_support.h"
#include "tests/app/x11_input.h"
#include "tests/pages/app_fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/image_files.h"
#include "tests/support/stand_in_programs.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::pages;

// Fixture that owns a fake machine and the App under test. Each test builds the App through open,
// drives it with X input and frames, and reads results back from the composed UI tree and from
// files.
class MainWindow : public plexo::testing::UiCanvasTest {
protected:
    // Supplies the temporary program folder, drive, Steam libraries and start.ini. It is declared
    // before app, so when the fixture is destroyed app goes first.
    plexo::testing::FakeMachine machine;
    std::unique_ptr<App> app;

    // The base teardown runs first, and the App is freed after it. The window's compose callback
    // holds a raw App pointer, so this order keeps that pointer valid for as long as the window
    // exists.
    void TearDown() override {
        UiCanvasTest::TearDown();
        app.reset();
    }

    // The compose lambda captures the raw pointer rather than the unique_ptr, so it stays valid
    // until app is reset. The result of start is what PLEXO_REQUIRE_WINDOW checks.
    bool open(AppOptions options) {
        app = std::make_unique<App>(std::move(options));
        App* state = app.get();
        return start({"plexo", [state](core::dsl::Ui& ui, const core::dsl::Screen& screen) { state->compose(ui, screen); }, {}});
    }

    // Frames with job completions in between, as the main loop runs them, until `done` holds.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        // The deadline is fixed once. `done` is checked before the deadline, so a condition met on
        // the last frame still counts as success.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // drainCompletions reports whether any background job finished. That flag is passed to
            // frames so the frame that follows reflects the finished job's results.
            const bool ran = core::dsl::drainCompletions();
            frames(1, ran);
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            // A short sleep gives worker threads time between frames without spinning the loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }


    // Sends each byte as a keysym of the same value. For printable ASCII the X11 keysyms equal the
    // character codes, so this only works for ASCII text.
    void type(const std::string& ascii) {
        for (char c : ascii) {
            // The cast through unsigned char keeps a byte above 127 from sign-extending into a
            // huge keysym.
            plexo::testing::sendKeyStroke(window(), static_cast<unsigned long>(static_cast<unsigned char>(c)), 0);
            frames(1);
        }
    }
    // Two frames after the stroke let the resulting state change be composed before the caller
    // asserts on it.
    void key(unsigned long keysym) {
        plexo::testing::sendKeyStroke(window(), keysym, 0);
        frames(2);
    }
    // A Steam user folder with the game file 3a/x.bin, named in start.ini.
    fs::path gameUser() {
        // addLibrary returns the library's user-data folder, and "111" is the one user folder
        // created inside it.
        const fs::path user = machine.addLibrary("Steam", {"111"}) / "111";
        // start.ini names the Steam folder, marks it as already scanned and names the user folder.
        // With all three set, the startup skips its dialogs and tests can simply wait for
        // app->loaded.
        plexo::testing::writeFile(machine.startIni(), "steam_dir=" + (machine.drive() / "Steam").string() +
                                                          "\nsteam_dir_scanned=true\ngame_user_dir=" + user.string() + "\n");
        // The folder index lists 3a and 2d, so the game folder 3a that the mods replace into is
        // among the known folders.
        plexo::testing::writeFile(machine.program() / "data/folder_index.txt", "3a\n2d\n");
        // The original game bytes. Tests compare x.bin with "game x" to show that disabling or
        // uninstalling restored the game's own file.
        plexo::testing::writeFile(user / "0000/3a/x.bin", "game x");
        return user;
    }
    // Installs a package named `name` replacing 3a/x.bin, with `png` as its preview when given.
    std::uint64_t installMod(const fs::path& user, const std::string& name, const std::string& png = "") {
        using plexo::testing::zipFile;
        // Every package is written under drive/pkg/<name>.zip, so the package names used in one
        // test must differ from each other.
        const fs::path zip = machine.drive() / "pkg" / (name + ".zip");
        // The archive's Mod/0000/3a/x.bin mirrors the game path 0000/3a/x.bin. Its content "mod
        // <name>" shows which mod won the file.
        std::vector<plexo::testing::ZipEntryInput> entries{
            zipFile("Mod/mod.json", R"({"name": ")" + name + R"(", "txt": "新卡图"})"),
            zipFile("Mod/0000/3a/x.bin", "mod " + name)};
        if (!png.empty()) entries.push_back(zipFile("Mod/mod.png", png));
        plexo::testing::writeZip(zip, entries);
        // Installs through the library directly, not through the UI. EXPECT is used instead of
        // ASSERT because this helper returns a value, so a failed install is reported but the id
        // is still returned.
        const plexo::mods::InstallResult installed = plexo::mods::install_package(zip, user, machine.program(), {});
        EXPECT_TRUE(installed.success) << installed.message;
        return installed.id;
    }
    // Writes mod `id` straight into the store with mod 1's manifest under its own id: the list reads
    // records and checks no files, so a page of many mods costs no installs. Such mods stay disabled.
    void writeStoredMod(std::uint64_t id, const std::string& name, const std::string& txt = "",
                        const std::string& png = "") {
        // StoreLayout maps a mod id to its manifest path and its mod folder inside the program
        // folder.
        const plexo::mods::StoreLayout layout{machine.program()};
        // Mod 1's manifest is read once and cached in firstManifest. This means mod 1 must already
        // be installed for real before the first call, which is why the thousand-mod test asserts
        // that its first id is 1.
        if (firstManifest.empty()) firstManifest = plexo::testing::readFile(layout.manifest_path(1));
        // Looks for the exact text `"id": 1,`. The seven characters replaced are `"id": 1`, and
        // the comma stays. For example, id 42 turns it into `"id": 42,`.
        const std::size_t idAt = firstManifest.find("\"id\": 1,");
        // An ASSERT in a void helper only returns from the helper. The test keeps running without
        // that mod written.
        ASSERT_NE(idAt, std::string::npos) << firstManifest;
        std::string manifest = firstManifest;
        // Only the id in the copy changes. Every other field of mod 1's manifest is kept, which is
        // why these written mods stay disabled.
        manifest.replace(idAt, 7, "\"id\": " + std::to_string(id));
        plexo::testing::writeFile(layout.manifest_path(id), manifest);
        plexo::testing::writeFile(layout.mod_dir(id) / "mod.json",
                                  R"({"name": ")" + name + R"(", "txt": ")" + txt + R"("})");
        // A preview file is written only when PNG bytes are given. A row without one shows the
        // placeholder icon.
        if (!png.empty()) plexo::testing::writeFile(layout.mod_dir(id) / "mod.png", png);
    }
    // The cache is per fixture instance, and a new fixture is made for each test. It stays empty
    // until the first writeStoredMod call.
    std::string firstManifest;

    // Waits for loading, switches to the mods page, then waits until the node `waitFor` is in the
    // tree. An ASSERT failure here ends only this helper.
    void openModsPage(const std::string& waitFor) {
        ASSERT_TRUE(runUntil([&] { return app->loaded; }));
        click("sidebar.nav.mods.hit");
        ASSERT_TRUE(runUntil([&] { return shown(waitFor.c_str()); })) << waitFor;
    }
    // Presses at the middle of `id`, moves the pointer to (toX, toY) in `steps` frames, holds it there
    // for `hold` frames and releases.
    void dragTo(const std::string& id, int toX, int toY, int steps, int hold) {
        // The press point is the centre of the node's frame.
        const core::dsl::Node* node = ui().find(id);
        ASSERT_NE(node, nullptr) << id;
        const int x = static_cast<int>(node->frame.x + node->frame.w / 2);
        const int y = static_cast<int>(node->frame.y + node->frame.h / 2);
        plexo::testing::warpPointer(window(), x, y);
        frames(2);
        plexo::testing::sendButton(window(), plexo::testing::kLeftButton, true);
        frames(1);
        for (int step = 1; step <= steps; ++step) {
            // Linear steps with integer division, where the last step lands exactly on (toX, toY).
            // For example, x 100, toX 200 and 4 steps give 125, 150, 175, 200.
            plexo::testing::warpPointer(window(), x + (toX - x) * step / steps, y + (toY - y) * step / steps);
            frames(1);
        }
        // The pointer stays still for `hold` frames. Holding near the list's edge is what lets the
        // drag auto-scroll.
        frames(hold);
        plexo::testing::sendButton(window(), plexo::testing::kLeftButton, false);
        frames(2);
    }
    // Returns -1 when the list has no scroll state, and the list's offset otherwise.
    float listOffset() {
        const core::dsl::ScrollState* state = ui().scrollState("content.mods.list");
        return state != nullptr ? state->offset : -1;
    }
    // Mod rows in the tree ("content.mods.item.<id>").
    int builtRows() {
        int count = 0;
        // qualify adds whatever scope prefix ids carry in the built tree, so the comparison works
        // on full ids.
        const std::string prefix = ui().qualify("content.mods.item.");
        // A depth-first walk over every root node, using an explicit stack.
        std::vector<const core::dsl::Node*> stack(ui().roots.begin(), ui().roots.end());
        while (!stack.empty()) {
            const core::dsl::Node* n = stack.back();
            stack.pop_back();
            for (const core::dsl::Node* c : n->children) stack.push_back(c);
            const std::string_view id = n->id;
            // Counts only ids of exactly one segment after the prefix. For example,
            // "content.mods.item.7" counts, but "content.mods.item.7.handle" does not.
            if (id.starts_with(prefix) && id.find('.', prefix.size()) == std::string_view::npos) ++count;
        }
        return count;
    }
};

TEST_F(MainWindow, FirstStartWithoutSteamAsksForThePathAndRejectsAWrongOne) {
    // No Steam library is added here, so detection finds nothing and the manual path entry dialog
    // follows.
    PLEXO_REQUIRE_WINDOW(open(machine.options()));
    // Detection may already be over by the first frame, so the detecting dialog's title is checked
    // only when it is still showing.
    if (app->detecting) {
        EXPECT_EQ(textOf("startup.detecting.title"), "正在查找游戏目录…");
    }
    ASSERT_TRUE(runUntil([&] { return shown("startup.manual_entry"); }));
    EXPECT_EQ(textOf("startup.manual_entry.title"), "未找到游戏目录");
    frames(3);
    EXPECT_TRUE(readCanvas().savePng("startup-screenshot.png"));

    // The typed text goes into the manual entry field, which app->manualInput mirrors.
    type("/tmp/nowhere");
    EXPECT_EQ(app->manualInput, "/tmp/nowhere");
    // Return submits the path. A path that does not exist gets the error text both in the dialog
    // and in the error log.
    key(XK_Return);
    EXPECT_EQ(textOf("startup.manual_entry.error"), kManualEntryError);
    EXPECT_EQ(app->errorLog.error_log_text(), kManualEntryError);

    // Escape in the dialog cancels it, and only it.
    key(XK_Escape);
    EXPECT_EQ(textOf("startup.cancelled.title"), "操作已取消");
    // The second Escape dismisses the cancelled notice, which leaves the main window with its
    // sidebar.
    key(XK_Escape);
    EXPECT_FALSE(shown("startup.cancelled"));
    EXPECT_TRUE(shown("sidebar.nav.home"));
}

TEST_F(MainWindow, TwoUsersAreChosenWithTheKeyboardAndSaved) {
    // Two user folders, 111 and 222, make the startup ask which user to pick.
    const fs::path localData = machine.addLibrary("Steam", {"111", "222"});
    PLEXO_REQUIRE_WINDOW(open(machine.options()));
    ASSERT_TRUE(runUntil([&] { return shown("startup.user_choice"); }));
    EXPECT_EQ(textOf("startup.user_choice.row.1.name"), "222");
    // With two rows, two Down presses end on index 1, the last row.
    key(XK_Down);
    key(XK_Down);
    EXPECT_EQ(app->selectedIndex, 1);
    key(XK_Return);
    EXPECT_EQ(textOf("startup.game_path_detected.title"), "已识别到游戏路径");
    // The chosen user and the scanned flag are already in start.ini when the confirmation dialog
    // appears, before confirm is clicked.
    const std::string ini = plexo::testing::readFile(machine.startIni());
    EXPECT_NE(ini.find("game_user_dir=" + (localData / "222").string()), std::string::npos) << ini;
    EXPECT_NE(ini.find("steam_dir_scanned=true"), std::string::npos) << ini;
    click("startup.game_path_detected.confirm.bg");
    EXPECT_FALSE(shown("startup.game_path_detected"));
}

TEST_F(MainWindow, HomeAndSettingsPagesAndLaunchingTheGame) {
    const fs::path localData = machine.addLibrary("Steam", {"111"});
    plexo::testing::writeFile(machine.startIni(), "steam_dir=" + (machine.drive() / "Steam").string() +
                                                      "\nsteam_dir_scanned=true\ngame_user_dir=" +
                                                      (localData / "111").string() + "\n");
    // StandInPrograms supplies the xdg-open used here. Its script writes its first argument to
    // $LOG, and exit 4 makes the launch fail, so the failure message is expected.
    plexo::testing::StandInPrograms programs;
    // Steam keeps xdg-open waiting: the launch counts as started after the wait, frames go on meanwhile.
    programs.add("xdg-open", "printf '%s' \"$1\" > \"$LOG\"; exit 4");
    AppOptions options = machine.options();
    // This legacy path is only shown in the settings page's migration description. The test never
    // checks whether it exists.
    options.legacyCandidates = std::vector<fs::path>{"/home/deck/.wine/dosdevices/d:/Plexo工具箱/mod/smod"};
    PLEXO_REQUIRE_WINDOW(open(std::move(options)));
    ASSERT_TRUE(runUntil([&] { return app->loaded; }));
    EXPECT_EQ(textOf("content.title"), "首页");
    // No mods are installed, so the home page metrics read 0 B and 0%.
    EXPECT_EQ(textOf("content.home.metric.total.value"), "0 B");
    EXPECT_EQ(textOf("content.home.metric.percent.value"), "0%");
    EXPECT_EQ(textOf("content.home.game.path.value"), (localData / "111").string());
    frames(3);
    EXPECT_TRUE(readCanvas().savePng("home-screenshot.png"));

    click("sidebar.launch.hit");
    // Waits for the launch job to end and for its message dialog to appear. The log then shows
    // xdg-open was given the Steam launch URL.
    ASSERT_TRUE(runUntil([&] { return !app->launching && shown("mods.message"); }));
    EXPECT_EQ(programs.log("xdg-open"), kSteamLaunchUrl);
    EXPECT_EQ(textOf("mods.message.message"), kLaunchFailedMessage);
    // Escape closes the message dialog.
    key(XK_Escape);
    EXPECT_FALSE(shown("mods.message"));

    click("sidebar.nav.settings.hit");
    EXPECT_EQ(textOf("content.title"), "设置");
    EXPECT_EQ(textOf("content.settings.directory.desc"), (localData / "111").string());
    EXPECT_EQ(textOf("content.settings.legacy_migration.desc"),
              "从 /home/deck/.wine/dosdevices/d:/Plexo工具箱/mod/smod 读取已解压 Mod，并加入安装列表。");
    frames(3);
    EXPECT_TRUE(readCanvas().savePng("settings-screenshot.png"));
}

// Steam may keep xdg-open running: the launch counts as started after the wait, and the window keeps
// painting meanwhile.
TEST_F(MainWindow, ALingeringXdgOpenCountsAsStartedWhileFramesGoOn) {
    const fs::path localData = machine.addLibrary("Steam", {"111"});
    plexo::testing::writeFile(machine.startIni(), "steam_dir=" + (machine.drive() / "Steam").string() +
                                                      "\nsteam_dir_scanned=true\ngame_user_dir=" +
                                                      (localData / "111").string() + "\n");
    plexo::testing::StandInPrograms programs;
    // The script execs a five-second sleep, which keeps xdg-open running well past the 800 ms
    // wait.
    programs.add("xdg-open", "printf '%s' \"$1\" > \"$LOG\"; exec /bin/sleep 5");
    AppOptions options = machine.options();
    // After shellOpenWait with xdg-open still running, the launch counts as started rather than
    // failed.
    options.shellOpenWait = std::chrono::milliseconds(800);
    PLEXO_REQUIRE_WINDOW(open(std::move(options)));
    ASSERT_TRUE(runUntil([&] { return app->loaded; }));
    click("sidebar.launch.hit");
    // The launch runs as a background job, so right after the click the App is launching and the
    // button shows the launching label.
    EXPECT_TRUE(app->launching);
    EXPECT_EQ(textOf("sidebar.launch.text"), "启动中…");
    // Hovering the nav items repaints while the launch job waits.
    plexo::testing::warpPointer(window(), 140, 250);
    EXPECT_FALSE(frames(4).empty()) << "no frame painted while xdg-open runs";
    ASSERT_TRUE(runUntil([&] { return !app->launching; }));
    // A lingering xdg-open is not a failure: no message is set and no dialog is shown.
    EXPECT_EQ(app->modsMessage, "");
    EXPECT_FALSE(shown("mods.message"));
    EXPECT_EQ(textOf("sidebar.launch.text"), "启动游戏");
}

// The mods page on a real store: a click on a row's switch enables the mod and the game file gets
// its bytes; a second click gives the game its own file back.
TEST_F(MainWindow, ModsPageSwitchEnablesAModAndRestoresTheGame) {
    using plexo::testing::readFile;
    using plexo::testing::writeFile;
    using plexo::testing::zipFile;
    // gameUser writes start.ini and the game file 3a/x.bin, which all three mods below replace.
    const fs::path user = gameUser();
    std::vector<std::uint64_t> ids;
    for (const char* name : {"青眼白龙", "黑魔导", "真红眼"}) {
        const fs::path zip = machine.drive() / "pkg" / (std::string(name) + ".zip");
        plexo::testing::writeZip(zip, {zipFile("Mod/mod.json", std::string(R"({"name": ")") + name + R"(", "txt": "新卡图"})"),
                                       zipFile("Mod/0000/3a/x.bin", std::string("mod ") + name)});
        // Mods are installed in the order listed, so ids and app->mods start in that same order.
        const plexo::mods::InstallResult installed = plexo::mods::install_package(zip, user, machine.program(), {});
        ASSERT_TRUE(installed.success) << installed.message;
        ids.push_back(installed.id);
    }
    PLEXO_REQUIRE_WINDOW(open(machine.options()));
    ASSERT_TRUE(runUntil([&] { return app->loaded; }));
    click("sidebar.nav.mods.hit");
    // The row of the second mod. Its switch hit area is what the clicks toggle.
    const std::string row = "content.mods.item." + std::to_string(ids[1]);
    const std::string hit = row + ".switch.hit";
    ASSERT_TRUE(runUntil([&] { return shown(hit.c_str()); }));
    EXPECT_EQ(textOf("content.mods.stats.installed.value"), "3 个");
    EXPECT_EQ(textOf((row + ".name").c_str()), "黑魔导");
    EXPECT_EQ(textOf("content.mods.hint"), "拖拽模组调整加载顺序，调整后自动保存");

    click(hit.c_str());
    // busy stays set while the enable job runs. Waiting on it makes sure the game file has been
    // rewritten before it is read.
    ASSERT_TRUE(runUntil([&] { return !app->modsPage.busy; }));
    // app->mods keeps install order here, so index 1 is the mod just switched.
    EXPECT_TRUE(app->mods[1].enabled);
    EXPECT_EQ(readFile(user / "0000/3a/x.bin"), "mod 黑魔导");
    // Two more frames let the stats row pick up the new enabled count.
    frames(2);
    EXPECT_EQ(textOf("content.mods.stats.enabled.value"), "1 个");

    // Disabling the only enabled mod writes the game's own bytes back into x.bin.
    click(hit.c_str());
    ASSERT_TRUE(runUntil([&] { return !app->modsPage.busy; }));
    EXPECT_FALSE(app->mods[1].enabled);
    EXPECT_EQ(readFile(user / "0000/3a/x.bin"), "game x");
}

// Dragging the top row's handle 1.4 rows down with real pointer motion moves it one place, and the
// order file and the winning game file follow; with "已启用" selected the same drag changes nothing.
TEST_F(MainWindow, ModsPageDragReordersOnlyTheWholeList) {
    using plexo::testing::readFile;
    using plexo::testing::writeFile;
    using plexo::testing::zipFile;
    const fs::path user = gameUser();
    std::vector<std::uint64_t> ids;
    for (const char* name : {"甲", "乙", "丙"}) {
        const fs::path zip = machine.drive() / "pkg" / (std::string(name) + ".zip");
        plexo::testing::writeZip(zip, {zipFile("Mod/mod.json", std::string(R"({"name": ")") + name + R"(", "txt": ""})"),
                                       zipFile("Mod/0000/3a/x.bin", std::string("mod ") + name)});
        const plexo::mods::InstallResult installed = plexo::mods::install_package(zip, user, machine.program(), {});
        ASSERT_TRUE(installed.success) << installed.message;
        ids.push_back(installed.id);
    }
    PLEXO_REQUIRE_WINDOW(open(machine.options()));
    ASSERT_TRUE(runUntil([&] { return app->loaded; }));
    click("sidebar.nav.mods.hit");
    const std::string handle = "content.mods.item." + std::to_string(ids[0]) + ".handle";
    ASSERT_TRUE(runUntil([&] { return shown(handle.c_str()); }));
    // Enabling the first two mods makes the top one the winner of x.bin, as the next check shows.
    for (std::uint64_t id : {ids[0], ids[1]}) {
        click(("content.mods.item." + std::to_string(id) + ".switch.hit").c_str());
        ASSERT_TRUE(runUntil([&] { return !app->modsPage.busy; }));
    }
    ASSERT_EQ(readFile(user / "0000/3a/x.bin"), "mod 甲");

    const auto drag = [&] {
        const core::dsl::Node* node = ui().find(handle.c_str());
        ASSERT_NE(node, nullptr);
        const int x = static_cast<int>(node->frame.x + node->frame.w / 2);
        const int y = static_cast<int>(node->frame.y + node->frame.h / 2);
        // Converts layout units to framebuffer pixels using the handle's height against the row
        // height.
        const float scale = node->frame.h / kModRowHeight;  // framebuffer pixels per unit
        plexo::testing::warpPointer(window(), x, y);
        frames(2);
        plexo::testing::sendButton(window(), plexo::testing::kLeftButton, true);
        frames(1);
        for (int step = 1; step <= 8; ++step) {
            // Moves the pointer 1.4 rows down in eight steps. The expected order shows this moves
            // the row one place, not two.
            plexo::testing::warpPointer(window(), x, y + static_cast<int>(1.4f * kModRowHeight * scale * static_cast<float>(step) / 8));
            frames(1);
        }
        plexo::testing::sendButton(window(), plexo::testing::kLeftButton, false);
        frames(2);
    };

    // The filter is set on the page state directly, and frames(2, true) recomposes the page. The
    // hint then says reordering is unavailable.
    app->modsPage.filter = ModFilter::Enabled;
    frames(2, true);
    EXPECT_EQ(textOf("content.mods.hint"), "搜索或筛选时不可调整顺序");
    // Under the Enabled filter the drag starts no job and leaves the order untouched.
    drag();
    EXPECT_FALSE(app->modsPage.busy);
    EXPECT_EQ(modIds(app->mods), ids);

    app->modsPage.filter = ModFilter::All;
    frames(2, true);
    // With the whole list shown, the same drag starts a reorder job.
    drag();
    ASSERT_TRUE(runUntil([&] { return !app->modsPage.busy; }));
    // The first mod moves below the second, and the third stays last.
    const std::vector<std::uint64_t> moved{ids[1], ids[0], ids[2]};
    EXPECT_EQ(modIds(app->mods), moved);
    // order.txt holds one id per line in list order, ending with a newline.
    EXPECT_EQ(readFile(machine.program() / "mods/order.txt"),
              std::to_string(moved[0]) + "\n" + std::to_string(moved[1]) + "\n" + std::to_string(moved[2]) + "\n");
    // The second mod is now the top enabled mod, so its bytes win x.bin.
    EXPECT_EQ(readFile(user / "0000/3a/x.bin"), "mod 乙");
}

// Two enabled mods replacing one file: the upper one's marker says it wins, the lower one's that it is
// covered entirely; its "查看冲突" names the file and the winner; moving the lower mod up flips both.
TEST_F(MainWindow, ModsPageMarksConflictsAndReorderingFlipsThem) {
    using plexo::testing::writeFile;
    using plexo::testing::zipFile;
    const fs::path user = gameUser();
    // A second game file, y.bin, that the first and third mods also replace.
    writeFile(user / "0000/3a/y.bin", "game y");
    std::vector<std::uint64_t> ids;
    // The first mod replaces both files, the second only x.bin and the third only y.bin. Only the
    // first two overlap once they are enabled.
    const std::vector<std::pair<const char*, std::vector<const char*>>> packages = {
        {"甲", {"3a/x.bin", "3a/y.bin"}}, {"乙", {"3a/x.bin"}}, {"丙", {"3a/y.bin"}}};
    for (const auto& [name, files] : packages) {
        const fs::path zip = machine.drive() / "pkg" / (std::string(name) + ".zip");
        std::vector<plexo::testing::ZipEntryInput> entries = {
            zipFile("Mod/mod.json", std::string(R"({"name": ")") + name + R"(", "txt": ""})")};
        for (const char* file : files) entries.push_back(zipFile(std::string("Mod/0000/") + file, std::string("mod ") + name));
        plexo::testing::writeZip(zip, entries);
        const plexo::mods::InstallResult installed = plexo::mods::install_package(zip, user, machine.program(), {});
        ASSERT_TRUE(installed.success) << installed.message;
        ids.push_back(installed.id);
    }
    PLEXO_REQUIRE_WINDOW(open(machine.options()));
    ASSERT_TRUE(runUntil([&] { return app->loaded; }));
    click("sidebar.nav.mods.hit");
    const auto row = [&](std::size_t i) { return "content.mods.item." + std::to_string(ids[i]); };
    ASSERT_TRUE(runUntil([&] { return shown(row(0) + ".switch.hit"); }));
    EXPECT_FALSE(shown(row(0) + ".conflict")) << "nothing is marked while no enabled mods conflict";
    // Enables the first two mods only. The third stays disabled, so its overlap on y.bin does not
    // count.
    for (std::size_t i : {0, 1}) {
        click(row(i) + ".switch.hit");
        ASSERT_TRUE(runUntil([&] { return !app->modsPage.busy; }));
    }
    ASSERT_TRUE(runUntil([&] { return shown(row(1) + ".conflict"); }));
    // The upper mod wins every file it has, and the lower mod loses its only file.
    EXPECT_EQ(textOf(row(0) + ".conflict.text"), "全部生效");
    EXPECT_EQ(textOf(row(1) + ".conflict.text"), "被完全覆盖");
    EXPECT_FALSE(shown(row(2) + ".conflict")) << "a disabled mod takes no part";

    // Hovering the marker shows the summary.
    const core::dsl::Node* marker = ui().find(row(1) + ".conflict");
    ASSERT_NE(marker, nullptr);
    // Hovering the marker's centre brings up its tooltip.
    plexo::testing::warpPointer(window(), static_cast<int>(marker->frame.x + marker->frame.w / 2),
                                static_cast<int>(marker->frame.y + marker->frame.h / 2));
    ASSERT_TRUE(runUntil([&] { return shown(row(1) + ".conflict.tooltip.text"); }));
    EXPECT_EQ(textOf(row(1) + ".conflict.tooltip.text"), "与 1 个 Mod 冲突，全部 1 个文件被覆盖");
    // Twenty frames let the tooltip finish fading in before the screenshot.
    frames(20);  // the tooltip fades in
    EXPECT_TRUE(readCanvas().savePng("mods-conflicts-screenshot.png"));

    // Opens the row's menu. Its item 1 is the conflict view for this row.
    click(row(1) + ".more");
    ASSERT_TRUE(runUntil([&] { return shown("mods.menu.item.1"); }));
    click("mods.menu.item.1");  // "查看冲突"
    ASSERT_TRUE(runUntil([&] { return shown("mods.conflicts.title"); }));
    EXPECT_EQ(textOf("mods.conflicts.title"), "冲突详情：乙");
    EXPECT_EQ(textOf("mods.conflicts.file.0.path"), "0000/3a/x.bin");
    EXPECT_EQ(textOf("mods.conflicts.file.0.mods"), "生效：甲（顺序：甲 > 乙）");
    EXPECT_TRUE(readCanvas().savePng("mods-conflicts-dialog-screenshot.png"));
    click("mods.conflicts.close.bg");
    ASSERT_TRUE(runUntil([&] { return !shown("mods.conflicts.title"); }));

    // 乙 above 甲: 乙 now wins x.bin, and 甲 keeps only y.bin.
    const plexo::mods::ModActionResult ordered =
        plexo::mods::save_load_order(machine.program(), user, {ids[1], ids[0], ids[2]});
    ASSERT_TRUE(ordered.ok) << ordered.message;
    app->markInstalledModsChanged();
    // With the second mod on top, it now wins x.bin, and the first mod keeps only y.bin, so it is
    // partly covered.
    ASSERT_TRUE(runUntil([&] { return textOf(row(1) + ".conflict.text") == "全部生效"; })) << textOf(row(1) + ".conflict.text");
    EXPECT_EQ(textOf(row(0) + ".conflict.text"), "部分被覆盖");
}

// The profiles select: the state saved as a new profile through the name dialog, a toggle marked as
// an unsaved change, and choosing the profile again puts the game files back.
TEST_F(MainWindow, ModsPageSavesAndSwitchesProfiles) {
    using plexo::testing::readFile;
    const fs::path user = gameUser();
    const std::uint64_t first = installMod(user, "甲");
    const std::uint64_t second = installMod(user, "乙");
    PLEXO_REQUIRE_WINDOW(open(machine.options()));
    const auto row = [](std::uint64_t id) { return "content.mods.item." + std::to_string(id); };
    // openModsPage returns once the first mod's switch exists. The profile field is waited for
    // separately.
    openModsPage(row(first) + ".switch.hit");
    ASSERT_TRUE(runUntil([&] { return shown("content.mods.profile.field"); }));
    EXPECT_EQ(textOf("content.mods.profile.label"), "方案：未选择");
    // Enables the first mod, so the profile saved next has it enabled.
    click(row(first) + ".switch.hit");
    ASSERT_TRUE(runUntil([&] { return !app->modsPage.busy; }));

    click("content.mods.profile.field");
    ASSERT_TRUE(runUntil([&] { return textOf("content.mods.profile.item.label.0") == "保存为新方案…"; }));
    // Twelve frames let the pop-up fade in, so the click lands on a settled item.
    frames(12);  // the pop-up fades in
    click("content.mods.profile.item.0");
    ASSERT_TRUE(runUntil([&] { return shown("mods.profile.name.input"); }));
    // The name dialog's input is focused, so the typed name goes into it, and Return confirms.
    type("fun");
    key(XK_Return);
    // Waits until the dialog has closed and the profile save job has finished.
    ASSERT_TRUE(runUntil([&] { return !shown("mods.profile.name.input") && !app->modsPage.profiles.working; }));
    ASSERT_TRUE(runUntil([&] { return textOf("content.mods.profile.label") == "方案：fun"; }));
    // Right after saving, the state matches the profile, so no unsaved-change marker is shown.
    EXPECT_FALSE(shown("content.mods.profile.changed"));

    // 甲 disabled and 乙 enabled: the profile is changed, and the menu offers to save the change.
    for (const std::uint64_t id : {first, second}) {
        click(row(id) + ".switch.hit");
        ASSERT_TRUE(runUntil([&] { return !app->modsPage.busy; }));
    }
    ASSERT_TRUE(runUntil([&] { return shown("content.mods.profile.changed"); }));
    EXPECT_EQ(textOf("content.mods.profile.changed.text"), "未保存的更改");
    ASSERT_EQ(readFile(user / "0000/3a/x.bin"), "mod 乙");
    click("content.mods.profile.field");
    // While the state differs from the chosen profile, item 2 of the menu offers to save the
    // change into it.
    ASSERT_TRUE(runUntil([&] { return textOf("content.mods.profile.item.label.2") == "保存更改到“fun”"; }));
    frames(12);
    EXPECT_TRUE(readCanvas().savePng("mods-profiles-screenshot.png"));

    // Item 0 is now the saved profile itself. Choosing it applies its mod states again.
    click("content.mods.profile.item.0");  // "fun"
    // Applying the profile reloads the list. The wait ends once the job and the reload are done
    // and the marker is gone.
    ASSERT_TRUE(runUntil([&] { return !app->modsPage.busy && !app->loading && !shown("content.mods.profile.changed"); }));
    EXPECT_EQ(readFile(user / "0000/3a/x.bin"), "mod 甲");
    EXPECT_EQ(textOf("content.mods.profile.label"), "方案：fun");
}

// A game update rewrote a modded file before Plexo started: the home page says so, and "修复" keeps
// the update as the new original and puts the mod back on top.
TEST_F(MainWindow, HomeNoticeRepairsAGameUpdate) {
    using plexo::testing::readFile;
    using plexo::testing::writeFile;
    const fs::path user = machine.addLibrary("Steam", {"111"}) / "111";
    // configure writes start.ini for this user folder, as gameUser does for its own.
    machine.configure(user);
    writeFile(user / "0000/3a/x.bin", "game x v1");
    const std::uint64_t id = machine.installMod(user, "青眼白龙", "3a/x.bin", "mod 青眼白龙");
    const plexo::mods::ModActionResult enabled =
        plexo::mods::set_enabled(machine.program(), user, id, plexo::mods::Activation::Enable);
    ASSERT_TRUE(enabled.ok) << enabled.message;
    // The new version is written to a side file and then renamed over x.bin, replacing the modded
    // file in one step while Plexo is not running.
    writeFile(user / "0000/3a/x.bin.steam", "game x v2");
    fs::rename(user / "0000/3a/x.bin.steam", user / "0000/3a/x.bin");

    PLEXO_REQUIRE_WINDOW(open(machine.options()));
    // At startup the App finds that x.bin no longer holds the mod's bytes and shows the
    // game-changes notice.
    ASSERT_TRUE(runUntil([&] { return shown("content.home.game_changes"); }));
    EXPECT_EQ(textOf("content.home.game_changes.title"), kGameChangesTitle);
    EXPECT_EQ(textOf("content.home.game_changes.counts"), "被游戏更新 1 个");
    frames(3);
    EXPECT_TRUE(readCanvas().savePng("home-game-changes-screenshot.png"));

    // Repair keeps the updated file as the new backup and writes the mod's bytes back on top.
    click("content.home.game_changes.repair.bg");
    ASSERT_TRUE(runUntil([&] { return !app->gameChanges.repairing && shown("mods.message"); }));
    EXPECT_EQ(textOf("mods.message.message"), "已修复 1 个游戏文件（其中 1 个为游戏更新后的新版本，已更新备份）");
    EXPECT_EQ(readFile(user / "0000/3a/x.bin"), "mod 青眼白龙");
    // The backup copy now holds v2, the version the game update wrote.
    EXPECT_EQ(readFile(machine.program() / "mods/backup/files/0000/3a/x.bin"), "game x v2");
    EXPECT_FALSE(shown("content.home.game_changes"));
}

// An update service on 127.0.0.1 offering 2.1.7: the badge appears, the navigation moves 36 down, the
// notice lists the lines, "下载更新" saves the package and hands its folder to xdg-open.
TEST_F(MainWindow, UpdateBadgeNoticeAndDownload) {
    using plexo::testing::readFile;
    plexo::testing::HttpServer server;
    // ScopedVariable sets the variable for this test's scope, pointing the update check at the
    // local server.
    plexo::testing::ScopedVariable origin("PLEXO_UPDATE_ORIGIN", server.baseUrl());
    // no_proxy set to * keeps any proxy variables from routing requests to 127.0.0.1.
    plexo::testing::ScopedVariable noProxy("no_proxy", "*");
    server.setRoute("/pkg/setup.exe", plexo::testing::HttpResponse::withBody(200, "MZ new version"));
    server.setRoute("/api/submit.php",
                    plexo::testing::HttpResponse::withBody(
                        200, R"({"ok":true,"latest_version":"2.1.7","notice":["修复闪退","","新增卡图"],"download_url":")" +
                                 server.url("/pkg/setup.exe") + R"("})",
                        {{"Content-Type", "application/json"}}));
    plexo::testing::StandInPrograms programs;
    // This xdg-open exits 0, so opening the downloads folder succeeds.
    programs.add("xdg-open", "printf '%s' \"$1\" > \"$LOG\"");
    machine.configure(machine.addLibrary("Steam", {"111"}) / "111");
    PLEXO_REQUIRE_WINDOW(open(machine.options()));
    ASSERT_TRUE(runUntil([&] { return app->updateState == UpdateState::Available; }));
    frames(2, true);
    EXPECT_EQ(textOf("sidebar.update.text"), "有新版本");
    const core::dsl::Node* home = ui().find("sidebar.nav.home");
    const core::dsl::Node* bar = ui().find("sidebar");
    ASSERT_TRUE(home != nullptr && bar != nullptr);
    // Pixels per unit come from the home item's height of 52 units.
    const float scale = home->frame.h / 52;
    // The home item sits 156 units below the sidebar's top without the badge, and the badge adds
    // 36, so 192 units times the scale, within half a pixel.
    EXPECT_NEAR(home->frame.y - bar->frame.y, (156 + 36) * scale, 0.5f);

    click("sidebar.update.bg");
    EXPECT_EQ(textOf("update.notice.title"), "Plexo工具箱 2.1.7 更新公告");
    EXPECT_EQ(textOf("update.notice.version"), "当前版本 v2.1.6 / 最新版本 v2.1.7");
    EXPECT_EQ(textOf("update.notice.item.1.text"), "新增卡图");
    click("update.notice.download.bg");
    // rfind with position 0 is a starts-with test on the result message, which then continues with
    // the downloaded path.
    ASSERT_TRUE(runUntil([&] { return app->updateResult.rfind("新版本安装包已下载到：", 0) == 0; })) << app->updateResult;
    const fs::path downloads = machine.program() / "downloads";
    EXPECT_EQ(programs.log("xdg-open"), downloads.string());
    ASSERT_TRUE(fs::is_directory(downloads));
    int packages = 0;
    // Exactly one file is expected in downloads. It must hold the server's body and must not be
    // executable by its owner.
    for (const fs::directory_entry& entry : fs::directory_iterator(downloads)) {
        ++packages;
        EXPECT_EQ(readFile(entry.path()), "MZ new version");
        EXPECT_EQ(fs::status(entry.path()).permissions() & fs::perms::owner_exec, fs::perms::none);
    }
    EXPECT_EQ(packages, 1);
    frames(2, true);
    // The notice's status line shows the same result text the App stored.
    EXPECT_EQ(textOf("update.notice.status"), app->updateResult);

    // Escape closes the notice, but the update badge stays in the sidebar.
    key(XK_Escape);
    EXPECT_FALSE(shown("update.notice"));
    EXPECT_TRUE(shown("sidebar.update"));
}

// A Steam Deck's 1280 × 800 window: the home page's body is taller than the window, so the wheel over
// the content area scrolls it until the last card's bottom is in view, and the sidebar stays put.
TEST_F(MainWindow, SteamDeckWindowScrollsTheContentArea) {
    machine.configure(machine.addLibrary("Steam", {"111"}) / "111");
    PLEXO_REQUIRE_WINDOW(open(machine.options()));
    // After the resize, the loop waits until the framebuffer is 1280 by 800, so the layout below
    // is computed for that size.
    glfwSetWindowSize(window(), 1280, 800);
    ASSERT_TRUE(runUntil([&] {
        int w = 0, h = 0;
        glfwGetFramebufferSize(window(), &w, &h);
        return app->loaded && w == 1280 && h == 800;
    }));
    frames(2, true);
    const auto bottomOf = [&](const char* id) {
        const core::dsl::Node* node = ui().find(id);
        return node != nullptr ? node->frame.y + node->frame.h : -1.0f;
    };
    const core::dsl::Node* bar = ui().find("sidebar");
    ASSERT_NE(bar, nullptr);
    // Pixels per unit come from the sidebar's width of 280 units.
    const float scale = bar->frame.w / 280;
    // The launch button's position is recorded before scrolling to show later that the sidebar
    // does not move.
    const float launchY = ui().find("sidebar.launch")->frame.y;
    ASSERT_GT(bottomOf("content.home.info.bg"), 800) << "the body fits: nothing to scroll";

    // The point (800, 400) lies in the content area, to the right of the sidebar.
    plexo::testing::warpPointer(window(), 800, 400);
    frames(2);
    for (int notch = 0; notch < 6; ++notch) {
        // A press and release of the wheel button is one notch towards the user. Six notches are
        // more than the overflow needs.
        plexo::testing::sendButton(window(), plexo::testing::kWheelTowardsUser, true);
        plexo::testing::sendButton(window(), plexo::testing::kWheelTowardsUser, false);
        frames(2);
    }
    // Thirty frames let the scroll animation come to rest.
    frames(30);
    const core::dsl::ScrollState* scroll = ui().scrollState(ui().qualify("content.body"));
    ASSERT_NE(scroll, nullptr);
    // 124 + 380 + 20 + 278 + 24 is 826 units, so 26 units of overflow in an 800-unit-high window.
    const float overflow = 124 + 380 + 20 + 278 + 24 - 800;  // the body's bottom margin included
    EXPECT_FLOAT_EQ(scroll->maxOffset, overflow);
    EXPECT_FLOAT_EQ(scroll->offset, overflow) << "scrolled to the end, not past it";
    // After scrolling, the info card's bottom sits inside the window above the bottom margin, with
    // one pixel of tolerance.
    EXPECT_LE(bottomOf("content.home.info.bg") - scroll->offset * scale, 800 - 24 * scale + 1);
    // The sidebar is not part of the scrolled body, so its launch button stays at the same y.
    EXPECT_EQ(ui().find("sidebar.launch")->frame.y, launchY);
}

// A thousand installed mods (one installed for real, the others written straight into the store):
// only the rows around the viewport exist; a row dragged to the list's bottom edge and held there
// scrolls the list and lands where the pointer is in the scrolled list; dragging the scrollbar to
// its end shows the last mod in the last slot.
TEST_F(MainWindow, ModsPageWithAThousandModsBuildsOnlyVisibleRowsAndScrollsWhileDragging) {
    using plexo::testing::readFile;
    using plexo::testing::writeFile;
    const fs::path user = gameUser();
    const std::uint64_t first = installMod(user, "模组 1");
    // The written mods copy mod 1's manifest, so the one real install must get id 1.
    ASSERT_EQ(first, 1u);
    constexpr std::uint64_t kCount = 1000;
    // Ids 2 to 1000 are written straight into the store with no install, which keeps this setup
    // cheap.
    for (std::uint64_t id = 2; id <= kCount; ++id) writeStoredMod(id, "模组 " + std::to_string(id));
    PLEXO_REQUIRE_WINDOW(open(machine.options()));
    openModsPage("content.mods.item.1.handle");
    ASSERT_EQ(app->mods.size(), kCount);
    EXPECT_EQ(textOf("content.mods.stats.installed.value"), "1000 个");
    const int rows = builtRows();
    EXPECT_GT(rows, 6);
    EXPECT_LE(rows, 20) << "six rows meet the viewport, one screen more is built below it";
    // A row far below the viewport is not built at all.
    EXPECT_FALSE(shown("content.mods.item.100"));

    // Row 3's handle dragged to 100 units below the list's bottom edge and held there.
    const core::dsl::ScrollState* scroll = ui().scrollState("content.mods.list");
    ASSERT_NE(scroll, nullptr);
    const core::Rect view = scroll->viewport;
    const core::dsl::Node* handle = ui().find("content.mods.item.3.handle");
    ASSERT_NE(handle, nullptr);
    const float scale = handle->frame.h / kModRowHeight;
    const int pressY = static_cast<int>(handle->frame.y + handle->frame.h / 2);  // where dragTo presses
    // The release point is the viewport's bottom edge plus 100 units, converted to pixels. Holding
    // there past the edge keeps the list scrolling.
    const int releaseY = static_cast<int>((view.y + view.h) * scale + 100 * scale);
    // The drag starts 10 pixels in from the handle's left edge, takes four steps and holds for 24
    // frames.
    dragTo("content.mods.item.3.handle", static_cast<int>(handle->frame.x + 10), releaseY, 4, 24);
    const float scrolled = listOffset();
    EXPECT_GT(scrolled, 9 * kModRowHeight) << "held at the edge, the list scrolls (and the dragged row leaves the "
                                               "built range, so it has to be kept)";
    // The row is at index 2, and the distance dragged in units plus the scroll offset gives the
    // index where the row should land among the thousand.
    const std::size_t to = dropTarget(2, static_cast<float>(releaseY - pressY) / scale + scrolled, kCount);
    EXPECT_GT(to, 10u);
    ASSERT_TRUE(runUntil([&] { return !app->modsPage.busy; }));
    ASSERT_EQ(app->mods[to].id, 3u) << "the row lands under the pointer in the scrolled list";
    const std::string order = readFile(machine.program() / "mods/order.txt");
    std::vector<std::uint64_t> stored;
    // Parses order.txt one id per line. The final newline makes end + 1 equal the size, which ends
    // the loop.
    for (std::size_t at = 0, end; at < order.size(); at = end + 1) {
        end = order.find('\n', at);
        stored.push_back(std::stoull(order.substr(at, end - at)));
    }
    EXPECT_EQ(stored, modIds(app->mods));
    EXPECT_FALSE(shown("content.mods.item.3.target")) << "the drag ended";

    // The scrollbar's thumb dragged down by the whole track: the end of the list.
    const core::dsl::Node* thumb = ui().find("content.mods.list.scroll.thumb");
    ASSERT_NE(thumb, nullptr);
    // The thumb's top is taken as its frame top plus its share of the free track: scrolled over
    // maxOffset, times the viewport height minus the thumb's height. For example, half the maximum
    // offset with 400 units of free track adds 200.
    const float thumbTop = thumb->frame.y + (scroll->maxOffset > 0 ? scrolled / scroll->maxOffset : 0) *
                                                (view.h - thumb->frame.h);
    const int x = static_cast<int>((thumb->frame.x + thumb->frame.w / 2) * scale);
    const int y = static_cast<int>((thumbTop + thumb->frame.h / 2) * scale);
    plexo::testing::warpPointer(window(), x, y);
    frames(2);
    plexo::testing::sendButton(window(), plexo::testing::kLeftButton, true);
    frames(1);
    for (int step = 1; step <= 4; ++step) {
        // Moves down by the whole viewport height in four steps. That is more than the thumb's
        // free travel, so the list ends at its maximum offset.
        plexo::testing::warpPointer(window(), x, y + static_cast<int>(view.h * scale) * step / 4);
        frames(1);
    }
    plexo::testing::sendButton(window(), plexo::testing::kLeftButton, false);
    frames(2);
    ASSERT_EQ(listOffset(), scroll->maxOffset);
    const std::string last = "content.mods.item." + std::to_string(app->mods.back().id);
    ASSERT_TRUE(shown(last.c_str()));
    const core::dsl::Node* lastRow = ui().find(last);
    // The last row's top, less the offset, sits one row height above the viewport's bottom, which
    // is the last slot.
    EXPECT_FLOAT_EQ(lastRow->frame.y - listOffset(), view.y + view.h - kModRowHeight) << "in the last slot";
    EXPECT_EQ(textOf((last + ".name").c_str()), app->mods.back().name);
    EXPECT_LE(builtRows(), 20);
    // At the end of the list, the first row is no longer built.
    EXPECT_FALSE(shown("content.mods.item.1"));
}

// A mod's thumbnail shows on its row; Ctrl+F puts the typing into the search box; the row's "⋯" menu
// uninstalls an enabled mod after the confirmation, and the game folder is as before the install.
// Ten more mods (written into the store) fill the page for mods-screenshot.png.
TEST_F(MainWindow, ModsPageThumbnailSearchShortcutAndUninstallThroughTheMenu) {
    const fs::path user = gameUser();
    // A snapshot of the game folder before any install. The uninstall at the end must return the
    // folder to exactly this state.
    const plexo::testing::TreeSnapshot pristine = plexo::testing::snapshotTree(user);
    // A solid red 64 by 64 preview, which the pixel check below looks for at the preview's centre.
    const std::uint64_t red = installMod(user, "红图",
                                         plexo::testing::encodePng(64, 64, plexo::testing::solidRgba(64, 64, {230, 20, 20, 255})));
    const std::uint64_t plain = installMod(user, "无图");
    // Diagonal two-colour pictures for the others' previews.
    const auto picture = [](std::array<unsigned char, 3> a, std::array<unsigned char, 3> b) {
        constexpr int n = 96;
        std::vector<unsigned char> rgba;
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                const int t = (x + y) * 255 / (2 * n - 2);
                for (int c = 0; c < 3; ++c) rgba.push_back(static_cast<unsigned char>((a[c] * (255 - t) + b[c] * t) / 255));
                rgba.push_back(255);
            }
        }
        return plexo::testing::encodePng(n, n, rgba);
    };
    struct Extra {
        const char* name;
        const char* txt;
        std::array<unsigned char, 3> from, to;
    };
    const Extra extras[] = {
        {"青眼白龙 高清卡图", "重绘青眼白龙系列卡图，保留原作构图", {40, 90, 220}, {200, 230, 255}},
        {"黑魔导女孩 立绘", "", {120, 40, 200}, {255, 160, 220}},
        {"真红眼黑龙 动态卡背", "替换卡背与决斗场地背景，适配所有对局界面、卡组编辑与回放，附带三种配色可在设置中切换", {150, 20, 30}, {20, 20, 20}},
        {"闪刀姬 全套卡图", "闪刀姬与闪刀系列魔法卡", {230, 120, 30}, {255, 230, 150}},
        {"电子龙 金属质感", "", {80, 90, 110}, {210, 220, 235}},
        {"命运英雄 暗黑风", "命运英雄系列卡图重制", {30, 30, 60}, {120, 60, 160}},
        {"蛇眼 原画重绘", "", {200, 60, 40}, {255, 200, 90}},
        {"决斗盘 界面美化", "更清晰的按钮与图标", {20, 140, 120}, {180, 240, 220}},
        {"音效包 经典版", "", {0, 0, 0}, {0, 0, 0}},
        {"中文卡名修正", "统一译名与效果文本排版", {0, 0, 0}, {0, 0, 0}},
    };
    // The written mods take the ids right after the plain mod, so the red mod, the plain mod and
    // the ten extras have consecutive ids.
    std::uint64_t id = plain;
    std::size_t previews = 1;
    for (const Extra& e : extras) {
        // A colour pair ending in black means no preview. The last two extras have none, so
        // previews ends at 1 + 8 = 9.
        const bool withPreview = e.to != std::array<unsigned char, 3>{0, 0, 0};
        writeStoredMod(++id, e.name, e.txt, withPreview ? picture(e.from, e.to) : "");
        previews += withPreview ? 1 : 0;
    }
    const std::string row = "content.mods.item." + std::to_string(red);
    PLEXO_REQUIRE_WINDOW(open(machine.options()));
    openModsPage(row + ".handle");
    EXPECT_EQ(textOf("content.mods.stats.installed.value"), "12 个");

    // Waits until every preview has been loaded into the page's thumbnail set.
    ASSERT_TRUE(runUntil([&] { return app->modsPage.thumbnails.size() == previews; }));
    frames(2);
    std::vector<std::string> shownPreviews;
    // The first six rows, from the red mod on, are the visible ones. The plain mod is skipped
    // because it has no image to wait for.
    for (std::uint64_t visible = red; visible < red + 6; ++visible) {
        if (visible != plain) shownPreviews.push_back(ui().qualify("content.mods.item." + std::to_string(visible) + ".preview"));
    }
    ASSERT_TRUE(framesUntilImagesShow(shownPreviews).has_value());
    const core::dsl::Node* preview = ui().find(row + ".preview");
    ASSERT_NE(preview, nullptr);
    ASSERT_EQ(preview->kind, core::dsl::NodeKind::Image);
    const plexo::testing::CanvasPixels pixels = readCanvas();
    // Pixels per unit come from the canvas width against kWidth.
    const float scale = static_cast<float>(pixels.width) / kWidth;
    const unsigned char* centre = pixels.at(static_cast<int>((preview->frame.x + preview->frame.w / 2) * scale),
                                            static_cast<int>((preview->frame.y + preview->frame.h / 2) * scale));
    // The preview's centre pixel is strongly red with little green.
    EXPECT_GT(centre[0], 200);
    EXPECT_LT(centre[1], 60);
    EXPECT_EQ(ui().find("content.mods.item." + std::to_string(plain) + ".preview")->kind, core::dsl::NodeKind::Svg)
        << "no preview: the puzzle icon";

    // Ctrl+F moves focus to the search field, so the typing that follows fills the search.
    plexo::testing::sendKeyStroke(window(), XK_f, plexo::testing::kControlMask);
    frames(2);
    EXPECT_EQ(ui().focusedId, ui().qualify(plexo::pages::textFieldFocusId("content.mods.search")));
    type("zz");
    EXPECT_EQ(app->modsPage.search, "zz");
    // No mod matches "zz", so the list shows its empty-state text.
    EXPECT_EQ(textOf("content.mods.empty"), "没有符合条件的模组");
    // Escape in the search field clears the search, and the rows come back.
    key(XK_Escape);
    EXPECT_EQ(app->modsPage.search, "");
    ASSERT_TRUE(shown((row + ".more").c_str()));

    // Enables the red mod before uninstalling it, so the uninstall also has to restore the game's
    // file.
    click((row + ".switch.hit").c_str());
    ASSERT_TRUE(runUntil([&] { return !app->modsPage.busy; }));
    ASSERT_EQ(plexo::testing::readFile(user / "0000/3a/x.bin"), "mod 红图");
    // Twenty frames let the switch's knob settle before the screenshot.
    frames(20);  // the switch's knob settles
    EXPECT_TRUE(readCanvas().savePng("mods-screenshot.png"));

    click((row + ".more").c_str());
    ASSERT_TRUE(shown("mods.menu.item.1"));
    EXPECT_EQ(textOf("mods.menu.label.1"), "卸载 Mod");
    // Item 1 of this row's menu is the uninstall entry, and it asks for confirmation before doing
    // anything.
    click("mods.menu.item.1");
    ASSERT_TRUE(shown("mods.uninstall.confirm"));
    EXPECT_EQ(textOf("mods.uninstall.message"), "确定卸载“红图”吗？游戏文件会按剩余模组顺序重新加载。");
    click("mods.uninstall.confirm");
    // The wait ends once the uninstall job and the reload are done and the red row is gone.
    ASSERT_TRUE(runUntil([&] { return !app->modsPage.busy && !app->loading && !shown((row + ".handle").c_str()); }));
    EXPECT_FALSE(shown("mods.uninstall.confirm"));
    ASSERT_EQ(app->mods.size(), 11u);
    // The plain mod moves to the front, the place the removed mod held.
    EXPECT_EQ(app->mods.front().id, plain);
    // The plain mod and the written mods were never enabled, so with the red mod uninstalled the
    // game folder matches the snapshot.
    EXPECT_EQ(plexo::testing::snapshotTree(user), pristine);
}

// The feedback dialog's fields take typed text: Enter in the address submits (its check answers first),
// Enter in the multi-line text breaks the line, and Escape in a field closes the dialog and only it.
TEST_F(MainWindow, FeedbackDialogFieldsTakeTypedTextAndKeys) {
    machine.configure(machine.addLibrary("Steam", {"111"}) / "111");
    PLEXO_REQUIRE_WINDOW(open(machine.options()));
    click("sidebar.nav.settings.hit");
    click("content.settings.feedback.button.bg");
    ASSERT_TRUE(shown("settings.feedback.dialog"));
    frames(2);
    // Typing right after the dialog opens goes into the address field.
    type("12345");
    EXPECT_EQ(app->feedbackEmail, "12345");
    // Return submits, but the address check rejects "12345", so the error shows and nothing is
    // sent.
    key(XK_Return);
    EXPECT_EQ(textOf("settings.feedback.error"), "请输入有效的 QQ邮箱");
    EXPECT_FALSE(app->feedbackSubmitting);

    // After a click on the text area, Return inserts a line break there instead of submitting.
    click("settings.feedback.txt.hit");
    type("a");
    key(XK_Return);
    type("b");
    EXPECT_EQ(app->feedbackText, "a\nb");
    EXPECT_TRUE(app->feedbackDialogOpen);
    // Escape inside a field closes only the dialog. The settings page stays, as its title shows.
    key(XK_Escape);
    EXPECT_FALSE(app->feedbackDialogOpen);
    EXPECT_FALSE(shown("settings.feedback.dialog"));
    EXPECT_EQ(textOf("content.title"), "设置");
}

}  // namespace
