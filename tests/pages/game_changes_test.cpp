// The main window's side of game files changed outside Plexo, without a window: the check after the
// first list load on a real store and game folder, the home page's notice, "修复" and "稍后".
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/dsl/background_jobs.h"
#include "mods/game_folder_repair.h"
#include "mods/mod_actions.h"
#include "pages/app.h"
#include "pages/home/game_changes.h"
#include "tests/pages/app_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::pages;
using plexo::testing::drainUntil;
using plexo::testing::FakeMachine;
using plexo::testing::readFile;
using plexo::testing::writeFile;

// Steam's way of updating a file: the new version written beside it, then renamed over it.
void steamWrites(const fs::path& file, const std::string& content) {
    const fs::path temporary = file.parent_path() / (file.filename().string() + ".steam-download");
    writeFile(temporary, content);
    fs::rename(temporary, file);
}

// A game folder with 3a/x.bin and 2d/y.bin, two installed mods ("甲" replaces x, "乙" replaces y),
// both enabled.
class GameChanges : public ::testing::Test {
protected:
    FakeMachine machine;
    fs::path user;
    std::vector<std::uint64_t> ids;

    void SetUp() override {
        user = machine.addLibrary("Steam", {"111"}) / "111";
        machine.configure(user);
        writeFile(user / "0000/3a/x.bin", "game x v1");
        writeFile(user / "0000/2d/y.bin", "game y v1");
        ids = {machine.installMod(user, "甲", "3a/x.bin", "mod 甲"), machine.installMod(user, "乙", "2d/y.bin", "mod 乙")};
        for (std::uint64_t id : ids) {
            const plexo::mods::ModActionResult enabled =
                plexo::mods::set_enabled(machine.program(), user, id, plexo::mods::Activation::Enable);
            ASSERT_TRUE(enabled.ok) << enabled.message;
        }
    }

    std::string game(const std::string& rel) const { return readFile(user / "0000" / rel); }
    std::string backup(const std::string& rel) const { return readFile(machine.program() / "mods/backup/files/0000" / rel); }

    // An App on the home page whose first list load and check have finished.
    std::unique_ptr<App> openChecked() {
        auto app = std::make_unique<App>(machine.options());
        EXPECT_FALSE(app->detecting);
        app->refreshIfNeeded();
        EXPECT_TRUE(drainUntil([&] { return app->loaded && !app->loading && !app->gameChanges.checking; }));
        return app;
    }
};

bool logged(const App& app, const std::string& prefix) {
    for (const std::string& line : app.errorLog.lines()) {
        if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

TEST_F(GameChanges, AnUntouchedGameShowsNoNoticeAndLogsNothing) {
    auto app = openChecked();
    EXPECT_TRUE(app->gameChanges.checked);
    EXPECT_FALSE(gameChangesNoticeShown(*app));
    EXPECT_TRUE(app->errorLog.lines().empty());
}

TEST_F(GameChanges, RepairKeepsTheGamesUpdateAndPutsTheModsBack) {
    steamWrites(user / "0000/3a/x.bin", "game x v2");         // a game update over a modded file
    writeFile(user / "0000/2d/y.bin", "game y v1");           // a verify put the original back
    auto app = openChecked();
    ASSERT_TRUE(gameChangesNoticeShown(*app));
    EXPECT_EQ(app->gameChanges.counts, "缺少 Mod 文件 1 个，被游戏更新 1 个");
    EXPECT_TRUE(logged(*app, std::string(kGameChangesTitle) + "：")) << app->errorLog.error_log_text();
    const std::size_t logLines = app->errorLog.lines().size();

    repairGameChanges(*app);
    EXPECT_TRUE(app->gameChanges.repairing);
    EXPECT_TRUE(app->modsPage.busy) << "mods page transactions wait for the repair";
    ASSERT_TRUE(drainUntil([&] { return !app->gameChanges.repairing; }));
    EXPECT_EQ(app->modsMessage.rfind("已修复 2 个游戏文件", 0), 0u) << app->modsMessage;
    EXPECT_FALSE(gameChangesNoticeShown(*app));
    EXPECT_EQ(game("3a/x.bin"), "mod 甲");
    EXPECT_EQ(game("2d/y.bin"), "mod 乙");
    EXPECT_EQ(backup("3a/x.bin"), "game x v2") << "the update is the new original";
    EXPECT_EQ(app->errorLog.lines().size(), logLines) << "a success is not an error";

    // The list reloads, and nothing is checked again.
    const std::uint64_t generation = app->list_generation;
    app->refreshIfNeeded();
    ASSERT_TRUE(drainUntil([&] { return app->list_generation > generation; }));
    EXPECT_FALSE(app->gameChanges.checking);
    EXPECT_FALSE(gameChangesNoticeShown(*app));

    // Disabling gives the game its new original, byte for byte.
    const plexo::mods::ModActionResult disabled =
        plexo::mods::set_enabled(machine.program(), user, ids[0], plexo::mods::Activation::Disable);
    ASSERT_TRUE(disabled.ok) << disabled.message;
    EXPECT_EQ(game("3a/x.bin"), "game x v2");
}

TEST_F(GameChanges, LaterHidesTheNoticeForTheRun) {
    fs::remove(user / "0000/2d/y.bin");
    auto app = openChecked();
    ASSERT_TRUE(gameChangesNoticeShown(*app));
    EXPECT_EQ(app->gameChanges.counts, "文件缺失 1 个");
    dismissGameChanges(*app);
    EXPECT_FALSE(gameChangesNoticeShown(*app));
    app->markInstalledModsChanged();
    app->refreshIfNeeded();
    ASSERT_TRUE(drainUntil([&] { return !app->loading; }));
    EXPECT_FALSE(app->gameChanges.checking) << "dismissed: not checked again this run";
    EXPECT_FALSE(gameChangesNoticeShown(*app));
    EXPECT_FALSE(fs::exists(user / "0000/2d/y.bin")) << "nothing repaired behind the user's back";
}

TEST_F(GameChanges, WhileShownTheNoticeFollowsTheGameFolder) {
    fs::remove(user / "0000/2d/y.bin");
    auto app = openChecked();
    ASSERT_TRUE(gameChangesNoticeShown(*app));
    // Something outside (another Plexo, plexoctl repair) put the file back; the next list load checks again.
    const plexo::mods::ModActionResult repaired = plexo::mods::repair_game_folder(machine.program(), user);
    ASSERT_TRUE(repaired.ok) << repaired.message;
    app->markInstalledModsChanged();
    app->refreshIfNeeded();
    ASSERT_TRUE(drainUntil([&] { return !app->loading && !app->gameChanges.checking; }));
    EXPECT_FALSE(gameChangesNoticeShown(*app));
}

TEST_F(GameChanges, AFailedCheckIsLoggedWithoutANotice) {
    fs::remove_all(user / "0000");
    auto app = openChecked();
    EXPECT_TRUE(app->gameChanges.checked);
    EXPECT_FALSE(gameChangesNoticeShown(*app));
    EXPECT_TRUE(logged(*app, "检查游戏文件失败：")) << app->errorLog.error_log_text();
}

TEST(GameChangesStartup, NoCheckWithoutInstalledModsOrAGameFolder) {
    FakeMachine machine;
    const fs::path user = machine.addLibrary("Steam", {"111"}) / "111";
    machine.configure(user);
    App app(machine.options());
    app.refreshIfNeeded();
    ASSERT_TRUE(drainUntil([&] { return app.loaded && !app.loading; }));
    EXPECT_FALSE(app.gameChanges.checking);
    EXPECT_FALSE(app.gameChanges.checked);
}

}  // namespace
