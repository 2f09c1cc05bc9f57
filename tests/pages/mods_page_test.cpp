#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "core/dsl/background_jobs.h"
#include "mods/load_order.h"
#include "mods/mod_replace/fault_injection.h"
#include "pages/app.h"
#include "pages/mods/mods_actions.h"
#include "pages/mods/mods_model.h"
#include "tests/mods/install_fixture.h"
#include "tests/pages/app_fixture.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::pages;
using plexo::mods::Activation;
using plexo::mods::InstalledMod;
using plexo::testing::drainUntil;
using plexo::testing::InstallFixture;
using plexo::testing::readFile;
using plexo::testing::TempDir;
using plexo::testing::writeFile;
using plexo::testing::zipFile;

InstalledMod mod(std::uint64_t id, std::string name, bool enabled) {
    InstalledMod m;
    m.id = id;
    m.name = std::move(name);
    m.enabled = enabled;
    return m;
}

std::vector<std::uint64_t> shownIds(const std::vector<InstalledMod>& mods, const std::string& search, ModFilter filter) {
    std::vector<std::uint64_t> ids;
    for (std::size_t i : visibleModIndices(mods, search, filter)) ids.push_back(mods[i].id);
    return ids;
}

TEST(ModsPageModel, SearchAndFilter) {
    const std::vector<InstalledMod> mods{mod(1, "xabcx", true), mod(2, "青眼白龙", false), mod(3, "ABC 卡图", false),
                                         mod(4, "Dark Magician", true)};
    struct Case {
        const char* search;
        ModFilter filter;
        std::vector<std::uint64_t> ids;
    };
    const std::vector<Case> cases{
        {"", ModFilter::All, {1, 2, 3, 4}},
        {"ABC", ModFilter::All, {1, 3}},
        {"abc", ModFilter::Disabled, {3}},
        {"", ModFilter::Enabled, {1, 4}},
        {"白龙", ModFilter::All, {2}},
        // Only the same bytes: no case folding outside ASCII, no partial characters.
        {"白", ModFilter::Enabled, {}},
        {"\xe9\x9d", ModFilter::All, {2}},  // a byte prefix of 青 still matches the same bytes
        {"MAGICIAN", ModFilter::All, {4}},
        {"dark  magician", ModFilter::All, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        EXPECT_EQ(shownIds(mods, c.search, c.filter), c.ids);
    }
}

TEST(ModsPageModel, BodyTextsAndHint) {
    EXPECT_STREQ(modsBodyText(false, false, false), "正在读取 Mod...");
    EXPECT_STREQ(modsBodyText(true, false, false), "尚未安装模组");
    EXPECT_STREQ(modsBodyText(true, true, false), "没有符合条件的模组");
    EXPECT_EQ(modsBodyText(true, true, true), nullptr);

    ModsPageState state;
    EXPECT_TRUE(reorderAllowed(state, false));
    EXPECT_FALSE(reorderAllowed(state, true)) << "a list on its way may reorder under the drag";
    state.filter = ModFilter::Enabled;
    EXPECT_STREQ(reorderHint(reorderAllowed(state, false)), "搜索或筛选时不可调整顺序");
    state.filter = ModFilter::All;
    state.search = "a";
    EXPECT_FALSE(reorderAllowed(state, false));
}

TEST(ModsPageModel, DropOffsets) {
    struct Case {
        std::size_t from;
        float rows;
        std::size_t to;
    };
    const std::vector<Case> cases{
        {0, 1.4f, 1}, {0, 0.4f, 0}, {0, 0.5f, 1}, {2, -0.5f, 1}, {2, -0.4f, 2},
        {1, 100, 4},  // far below the end: the last place
        {3, -100, 0}, {4, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " moved " + std::to_string(c.rows) + " rows");
        EXPECT_EQ(dropTarget(c.from, c.rows * kModRowHeight, 5), c.to);
    }

    std::vector<InstalledMod> mods{mod(1, "a", false), mod(2, "b", false), mod(3, "c", false)};
    EXPECT_TRUE(moveMod(mods, 0, 2));
    EXPECT_EQ(modIds(mods), (std::vector<std::uint64_t>{2, 3, 1}));
    EXPECT_TRUE(moveMod(mods, 2, 0));
    EXPECT_EQ(modIds(mods), (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_FALSE(moveMod(mods, 1, 1));
    EXPECT_FALSE(moveMod(mods, 3, 0));
}

// A dragged row scrolls the list only near its edges, upwards at the top, faster the further the
// pointer goes, and never faster than the cap however far outside it is.
TEST(ModsPageModel, EdgeScrollSpeed) {
    const float h = 468, band = kEdgeScrollBand;
    struct Case {
        float y;
        float speed;
    };
    const std::vector<Case> cases{
        {h / 2, 0}, {band, 0}, {h - band, 0},
        {0, -kEdgeScrollSpeed}, {h, kEdgeScrollSpeed},
        {band / 2, -kEdgeScrollSpeed / 2}, {h - band / 2, kEdgeScrollSpeed / 2},
        {-band, -2 * kEdgeScrollSpeed}, {h + 2 * band, 3 * kEdgeScrollSpeed},
        {-10000, -kEdgeScrollMaxSpeed}, {h + 10000, kEdgeScrollMaxSpeed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("y = " + std::to_string(c.y));
        EXPECT_FLOAT_EQ(edgeScrollSpeed(c.y, h), c.speed);
    }
    // A list lower than two bands: the halves split it, the middle stays still.
    EXPECT_EQ(edgeScrollSpeed(30, 60), 0);
    EXPECT_LT(edgeScrollSpeed(10, 60), 0);
    EXPECT_EQ(edgeScrollSpeed(0, 0), 0);
}

TEST(ModsPageModel, SaveButtonAndStatusFade) {
    ModsPageState state;
    EXPECT_STREQ(saveButtonLabel(state), "已保存");
    EXPECT_FALSE(saveButtonEnabled(state, false));
    state.order_failed = true;
    EXPECT_STREQ(saveButtonLabel(state), "重试保存");
    EXPECT_TRUE(saveButtonEnabled(state, false));
    EXPECT_FALSE(saveButtonEnabled(state, true));
    state.order_saving = true;
    EXPECT_STREQ(saveButtonLabel(state), "保存中…");
    EXPECT_FALSE(saveButtonEnabled(state, false));

    using std::chrono::milliseconds;
    EXPECT_EQ(statusOpacity(milliseconds(0)), 1.0f);
    EXPECT_GT(statusOpacity(milliseconds(2750)), 0.0f);
    EXPECT_LT(statusOpacity(milliseconds(2750)), 1.0f);
    EXPECT_EQ(statusOpacity(milliseconds(3000)), 0.0f);
}

// ---- jobs on a real store ----

// A program folder with start.ini naming the fixture's game folder, and three installed mods: "甲" and
// "乙" both replace 3a/x.bin, "丙" replaces 2d/y.bin.
class ModsJobsTest : public ::testing::Test {
protected:
    TempDir dir;
    InstallFixture f{dir.path()};
    plexo::testing::TreeSnapshot pristine;
    std::vector<std::uint64_t> ids;  // 甲, 乙, 丙

    void SetUp() override {
        f.game_file("3a/x.bin", "game x");
        f.game_file("2d/y.bin", "game y");
        pristine = plexo::testing::snapshotTree(f.game());
        writeFile(f.program() / "start.ini",
                  "steam_dir=" + dir.path().string() + "\nsteam_dir_scanned=true\ngame_user_dir=" + f.game().string() + "\n");
        install("甲", "3a/x.bin", "mod 甲");
        install("乙", "3a/x.bin", "mod 乙");
        install("丙", "2d/y.bin", "mod 丙");
    }
    void TearDown() override { mod_replace::testing::set_fault_hook({}); }

    void install(const std::string& name, const std::string& file, const std::string& bytes,
                 const std::string& png = "") {
        const std::string json = R"({"name": ")" + name + R"(", "txt": "简介"})";
        std::vector<plexo::testing::ZipEntryInput> entries{zipFile("Mod/mod.json", json), zipFile("Mod/0000/" + file, bytes)};
        if (!png.empty()) entries.push_back(zipFile("Mod/mod.png", png));
        const fs::path zip = f.zip(name + ".zip", entries);
        const plexo::mods::InstallResult result = f.install(zip);
        ASSERT_TRUE(result.success) << result.message;
        ids.push_back(result.id);
    }

    std::unique_ptr<App> openApp() {
        AppOptions options;
        options.programDir = f.program();
        auto app = std::make_unique<App>(options);
        EXPECT_FALSE(app->detecting);
        app->page = Page::Mods;
        app->refreshIfNeeded();
        EXPECT_TRUE(drainUntil([&] { return app->loaded && !app->loading; }));
        return app;
    }

    static bool settled(const App& app) { return !app.modsPage.busy && !app.loading; }
    std::string gameFile(const std::string& relative) { return readFile(f.game_0000() / relative); }
    std::vector<std::uint64_t> storedOrder() { return plexo::mods::read_order(f.program(), ids); }
};

TEST_F(ModsJobsTest, ToggleEnablesAndRestores) {
    auto app = openApp();
    ASSERT_EQ(app->mods.size(), 3u);
    toggleMod(*app, ids[1], Activation::Enable);
    EXPECT_TRUE(app->modsPage.busy);
    EXPECT_EQ(app->modsPage.changing_mod, ids[1]);
    toggleMod(*app, ids[0], Activation::Enable);  // ignored: busy
    ASSERT_TRUE(drainUntil([&] { return settled(*app); }));
    EXPECT_EQ(gameFile("3a/x.bin"), "mod 乙");
    EXPECT_FALSE(app->mods[0].enabled);
    EXPECT_TRUE(app->mods[1].enabled);
    EXPECT_EQ(app->modsPage.message, "Mod 已开启");
    EXPECT_TRUE(app->modsMessage.empty());

    toggleMod(*app, ids[1], Activation::Disable);
    ASSERT_TRUE(drainUntil([&] { return settled(*app); }));
    EXPECT_FALSE(app->mods[1].enabled);
    EXPECT_EQ(plexo::testing::snapshotTree(f.game()), pristine);
}

TEST_F(ModsJobsTest, FailedToggleOpensTheBoxAndChangesNothing) {
    auto app = openApp();
    mod_replace::testing::set_fault_hook(
        [](mod_replace::FailureStage at, const fs::path&) { return at == mod_replace::FailureStage::copy ? EIO : 0; });
    toggleMod(*app, ids[0], Activation::Enable);
    ASSERT_TRUE(drainUntil([&] { return settled(*app); }));
    EXPECT_EQ(app->modsMessage.rfind("替换 Mod 文件失败（", 0), 0u) << app->modsMessage;
    ASSERT_FALSE(app->errorLog.lines().empty());
    EXPECT_EQ(app->errorLog.lines().back(), app->modsMessage);
    EXPECT_FALSE(app->mods[0].enabled);
    EXPECT_EQ(plexo::testing::snapshotTree(f.game()), pristine);
}

TEST_F(ModsJobsTest, DropSavesTheOrderAndTheWinnerFollows) {
    auto app = openApp();
    for (std::uint64_t id : {ids[0], ids[1]}) {
        toggleMod(*app, id, Activation::Enable);
        ASSERT_TRUE(drainUntil([&] { return settled(*app); }));
    }
    ASSERT_EQ(gameFile("3a/x.bin"), "mod 甲") << "the top mod wins";

    app->modsPage.filter = ModFilter::Enabled;
    dropMod(*app, ids[0], 1.4f * kModRowHeight);
    EXPECT_FALSE(app->modsPage.busy) << "no reorder while filtered";
    EXPECT_EQ(modIds(app->mods), ids);

    app->modsPage.filter = ModFilter::All;
    dropMod(*app, ids[0], 1.4f * kModRowHeight);
    EXPECT_EQ(modIds(app->mods), (std::vector<std::uint64_t>{ids[1], ids[0], ids[2]}));
    ASSERT_TRUE(drainUntil([&] { return settled(*app); }));
    EXPECT_EQ(storedOrder(), modIds(app->mods));
    EXPECT_EQ(gameFile("3a/x.bin"), "mod 乙");
    EXPECT_FALSE(app->modsPage.order_dirty);
}

TEST_F(ModsJobsTest, FailedOrderSaveOffersRetryWhichSavesTheDisplayedOrder) {
    auto app = openApp();
    for (std::uint64_t id : {ids[0], ids[1]}) {
        toggleMod(*app, id, Activation::Enable);
        ASSERT_TRUE(drainUntil([&] { return settled(*app); }));
    }
    mod_replace::testing::set_fault_hook(
        [](mod_replace::FailureStage at, const fs::path&) { return at == mod_replace::FailureStage::copy ? EIO : 0; });
    dropMod(*app, ids[1], -kModRowHeight);  // 乙 above 甲: 3a/x.bin changes
    ASSERT_TRUE(drainUntil([&] { return settled(*app); }));
    const std::vector<std::uint64_t> shown{ids[1], ids[0], ids[2]};
    ASSERT_TRUE(app->modsPage.order_failed);
    EXPECT_STREQ(saveButtonLabel(app->modsPage), "重试保存");
    EXPECT_EQ(modIds(app->mods), shown) << "the rows keep the dragged order";
    EXPECT_EQ(storedOrder(), ids);
    EXPECT_EQ(gameFile("3a/x.bin"), "mod 甲");
    EXPECT_FALSE(app->modsMessage.empty());

    mod_replace::testing::set_fault_hook({});
    ASSERT_TRUE(saveButtonEnabled(app->modsPage, app->loading));
    saveModOrder(*app);
    ASSERT_TRUE(drainUntil([&] { return settled(*app); }));
    EXPECT_FALSE(app->modsPage.order_failed);
    EXPECT_EQ(storedOrder(), shown);
    EXPECT_EQ(gameFile("3a/x.bin"), "mod 乙");
}

TEST_F(ModsJobsTest, ReloadAskedDuringAnOrderSaveWaitsForIt) {
    auto app = openApp();
    toggleMod(*app, ids[2], Activation::Enable);
    dropMod(*app, ids[2], -2 * kModRowHeight);  // while the toggle runs: ignored
    ASSERT_TRUE(drainUntil([&] { return settled(*app); }));
    EXPECT_EQ(modIds(app->mods), storedOrder());

    dropMod(*app, ids[2], -2 * kModRowHeight);
    ASSERT_TRUE(app->modsPage.busy);
    app->markInstalledModsChanged();
    app->refreshIfNeeded();
    EXPECT_FALSE(app->loading) << "the reload waits for the save";
    ASSERT_TRUE(drainUntil([&] { return !app->modsPage.busy; }));
    app->refreshIfNeeded();
    EXPECT_TRUE(app->loading);
    ASSERT_TRUE(drainUntil([&] { return settled(*app); }));
    EXPECT_EQ(modIds(app->mods), (std::vector<std::uint64_t>{ids[2], ids[0], ids[1]}));
    EXPECT_EQ(modIds(app->mods), storedOrder());
}

TEST_F(ModsJobsTest, UninstallRemovesTheRowAndRestoresTheGame) {
    auto app = openApp();
    toggleMod(*app, ids[0], Activation::Enable);
    ASSERT_TRUE(drainUntil([&] { return settled(*app); }));
    ASSERT_EQ(gameFile("3a/x.bin"), "mod 甲");

    requestUninstall(*app, ids[0]);
    EXPECT_EQ(app->modsPage.pending_uninstall, ids[0]);
    confirmUninstall(*app);
    EXPECT_EQ(app->modsPage.pending_uninstall, 0u);
    ASSERT_TRUE(drainUntil([&] { return settled(*app); }));
    EXPECT_EQ(modIds(app->mods), (std::vector<std::uint64_t>{ids[1], ids[2]}));
    EXPECT_EQ(app->modsPage.message, "Mod 已卸载");
    EXPECT_EQ(plexo::testing::snapshotTree(f.game()), pristine);
}

TEST_F(ModsJobsTest, ThumbnailsAreMadeOnlyForPreviewsAndFollowAReusedId) {
    using plexo::testing::encodePng;
    using plexo::testing::solidRgba;
    install("丁", "2d/z.bin", "mod 丁", encodePng(32, 32, solidRgba(32, 32, {255, 0, 0, 255})));
    auto app = openApp();
    ModsPageState& page = app->modsPage;
    EXPECT_EQ(page.thumbnails_missing.size(), 1u) << "only the mod with a preview gets a thumbnail";
    for (std::uint64_t id : ids) requestThumbnail(*app, id);
    EXPECT_EQ(page.thumbnails_running.size(), 1u);
    ASSERT_TRUE(drainUntil([&] { return page.thumbnails_running.empty(); }));
    ASSERT_EQ(page.thumbnails.count(ids[3]), 1u);
    const fs::path first = page.thumbnails.at(ids[3]);
    EXPECT_TRUE(fs::is_regular_file(first));

    // The highest id uninstalled and another mod installed: the id comes back with another picture.
    requestUninstall(*app, ids[3]);
    confirmUninstall(*app);
    ASSERT_TRUE(drainUntil([&] { return settled(*app); }));
    ids.pop_back();
    install("戊", "2d/z.bin", "mod 戊", encodePng(48, 32, solidRgba(48, 32, {0, 0, 255, 255})));
    app->markInstalledModsChanged();
    app->refreshIfNeeded();
    ASSERT_TRUE(drainUntil([&] { return settled(*app); }));
    ASSERT_EQ(ids.back(), page.thumbnails_missing.begin()->first) << "the id is reused";
    EXPECT_EQ(page.thumbnails.count(ids.back()), 0u) << "the old picture is not shown";
    requestThumbnail(*app, ids.back());
    ASSERT_TRUE(drainUntil([&] { return page.thumbnails_running.empty(); }));
    ASSERT_EQ(page.thumbnails.count(ids.back()), 1u);
    EXPECT_NE(page.thumbnails.at(ids.back()), first);
    EXPECT_TRUE(fs::is_regular_file(page.thumbnails.at(ids.back())));
}

}  // namespace
