/*
 * Tests the mods page at three levels: pure model helpers for search, filtering, body texts, drop
 * targets, edge scrolling and the save button; the page built headless through a UI harness whose
 * clock, pointer and wheel the test drives; and background jobs run against a real on-disk store
 * made by an install fixture. The headless fixture fills the App with in-memory mods and no game,
 * while the jobs fixture installs three zipped mods into a fixture game folder. Each job test
 * starts an action, then drains background jobs until the page is no longer busy before checking
 * results. Fault injection makes file copies fail, and each fixture's TearDown either clears the
 * hook or waits for running jobs.
 */
#include <gtest/gtest.h>

#include <algorithm>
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
#include "pages/mods/mods_page.h"
#include "tests/core/dsl/ui_harness.h"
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

// Sets only the id, name and enabled flag; every other InstalledMod field keeps its default.
InstalledMod mod(std::uint64_t id, std::string name, bool enabled) {
    InstalledMod m;
    m.id = id;
    m.name = std::move(name);
    m.enabled = enabled;
    return m;
}

// Maps the indices that visibleModIndices returns back to ids, so each case can compare against
// the expected ids in display order.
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
    // ASCII matching ignores case: "ABC" finds both "xabcx" and "ABC 卡图". The Disabled filter then
    // drops mod 1, which is enabled. Two spaces in "dark  magician" find nothing, so runs of
    // whitespace are not collapsed.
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
        // Names the failing search in the gtest output, since every case shares one assertion.
        SCOPED_TRACE(c.search);
        EXPECT_EQ(shownIds(mods, c.search, c.filter), c.ids);
    }
}

TEST(ModsPageModel, BodyTextsAndHint) {
    // The three strings are shown while mods are read, when none are installed and when nothing
    // matches; a nullptr means no body text, so the rows are drawn instead.
    EXPECT_STREQ(modsBodyText(false, false, false), "正在读取 Mod...");
    EXPECT_STREQ(modsBodyText(true, false, false), "尚未安装模组");
    EXPECT_STREQ(modsBodyText(true, true, false), "没有符合条件的模组");
    EXPECT_EQ(modsBodyText(true, true, true), nullptr);

    ModsPageState state;
    // A default state (filter All, empty search) allows dragging unless the second argument is
    // true.
    EXPECT_TRUE(reorderAllowed(state, false));
    EXPECT_FALSE(reorderAllowed(state, true)) << "a list on its way may reorder under the drag";
    state.filter = ModFilter::Enabled;
    // A filter other than All alone is enough to forbid reordering, and the hint then explains
    // why.
    EXPECT_STREQ(reorderHint(reorderAllowed(state, false)), "搜索或筛选时不可调整顺序");
    state.filter = ModFilter::All;
    state.search = "a";
    // A non-empty search forbids reordering even with the All filter.
    EXPECT_FALSE(reorderAllowed(state, false));
}

TEST(ModsPageModel, DropOffsets) {
    struct Case {
        std::size_t from;
        float rows;
        std::size_t to;
    };
    // Rows are rounded to the nearest place, with halves moving: from 0 by 0.5 rows lands at 1,
    // and from 2 by -0.5 lands at 1. The result is clamped to 0 … count-1, so 1 + 100 gives 4 and
    // 3 - 100 gives 0 for a count of 5.
    const std::vector<Case> cases{
        {0, 1.4f, 1}, {0, 0.4f, 0}, {0, 0.5f, 1}, {2, -0.5f, 1}, {2, -0.4f, 2},
        {1, 100, 4},  // far below the end: the last place
        {3, -100, 0}, {4, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " moved " + std::to_string(c.rows) + " rows");
        // dropTarget takes the offset in pixels, so each case's row count is scaled by
        // kModRowHeight.
        EXPECT_EQ(dropTarget(c.from, c.rows * kModRowHeight, 5), c.to);
    }

    std::vector<InstalledMod> mods{mod(1, "a", false), mod(2, "b", false), mod(3, "c", false)};
    // Moving index 0 to 2 removes the first mod and reinserts it last, giving {2, 3, 1}. Moving
    // index 2 back to 0 restores the order.
    EXPECT_TRUE(moveMod(mods, 0, 2));
    EXPECT_EQ(modIds(mods), (std::vector<std::uint64_t>{2, 3, 1}));
    EXPECT_TRUE(moveMod(mods, 2, 0));
    EXPECT_EQ(modIds(mods), (std::vector<std::uint64_t>{1, 2, 3}));
    // Moving a mod onto its own place, or from an index past the end (3 in a list of 3), reports
    // false.
    EXPECT_FALSE(moveMod(mods, 1, 1));
    EXPECT_FALSE(moveMod(mods, 3, 0));
}

// A dragged row scrolls the list only near its edges, upwards at the top, faster the further the
// pointer goes, and never faster than the cap however far outside it is.
TEST(ModsPageModel, EdgeScrollSpeed) {
    // The speed ramps linearly from zero at the band's inner edge: at y = band/2 it is half the
    // base speed, at y = 0 it is the full speed. Past the list's edge it keeps growing, so y =
    // -band is two band depths in and gives twice the speed. It is finally capped at
    // kEdgeScrollMaxSpeed.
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
    // y = 10 lies in the upper half of a 60-pixel list, so the list scrolls upwards.
    EXPECT_LT(edgeScrollSpeed(10, 60), 0);
    // A list with zero height never scrolls.
    EXPECT_EQ(edgeScrollSpeed(0, 0), 0);
}

TEST(ModsPageModel, SaveButton) {
    ModsPageState state;
    // In the default state the button says the order is saved and is disabled.
    EXPECT_STREQ(saveButtonLabel(state), "已保存");
    EXPECT_FALSE(saveButtonEnabled(state, false));
    state.order_failed = true;
    EXPECT_STREQ(saveButtonLabel(state), "重试保存");
    // After a failed save the button offers a retry and is enabled, unless the second argument
    // (the App's loading flag, as passed elsewhere in this file) is true.
    EXPECT_TRUE(saveButtonEnabled(state, false));
    EXPECT_FALSE(saveButtonEnabled(state, true));
    state.order_saving = true;
    // order_saving outranks order_failed: the label shows saving and the button stays disabled.
    EXPECT_STREQ(saveButtonLabel(state), "保存中…");
    EXPECT_FALSE(saveButtonEnabled(state, false));
}

// ---- the page built headless, its clock and input driven by the test ----

// The page of a 1200 × 900 window over `count` mods held in memory ("模组 1" … with ids 1 …), in a
// program folder with no game: a drop's order save fails there, which leaves the displayed order.
class ModsPageHeadless : public ::testing::Test {
protected:
    static constexpr float kListTop = 360;  // the list's top edge in this window
    // The x position where the pointer presses to start a row drag in the wheel test.
    static constexpr double kHandleX = 60;

    TempDir dir;
    std::unique_ptr<App> app;
    // The harness's builder lambda captures `this` and dereferences `app`, so `app` must be set
    // before the harness is made and must stay alive while frames run.
    std::unique_ptr<plexo::testing::UiHarness> harness;

    // Empty scan roots and legacy candidates keep the App from finding a game. Setting loaded and
    // clearing loading makes the page draw rows at once instead of the reading text. The page is
    // laid out 24 pixels in, with 48 pixels less width than the screen, and one frame is built
    // right away.
    void open(int count) {
        AppOptions options;
        options.programDir = dir.path() / "program";
        options.scanRoots = plexo::game::ScanRoots{};
        options.legacyCandidates = std::vector<fs::path>{};
        app = std::make_unique<App>(options);
        app->page = Page::Mods;
        for (int i = 1; i <= count; ++i) {
            app->mods.push_back(mod(static_cast<std::uint64_t>(i), "模组 " + std::to_string(i), false));
        }
        app->loaded = true;
        app->loading = false;
        harness = std::make_unique<plexo::testing::UiHarness>([this](core::dsl::Ui& ui, const core::dsl::Screen& screen) {
            buildModsPage(ui, *app, 24, screen.width - 48);
        });
        harness->width = 1200;
        harness->height = 900;
        harness->frame();
    }
    void TearDown() override {
        if (app) {
            // A drop starts an order save job. Waiting here keeps the App alive until that job has
            // finished.
            EXPECT_TRUE(drainUntil([&] { return !app->modsPage.busy; }));
        }
    }

    // The status line's own drawn opacity, or -1 when it is not built.
    float statusAlpha() {
        plexo::testing::UiHarness& h = *harness;
        const core::dsl::Node* node = h.ui.find("content.mods.status");
        if (node == nullptr) return -1;
        // Reads the current animated opacity from the retained node behind the found status node.
        return h.ui.retained.nodes.at(node->id).text->opacity.current;
    }
    // Frames of `dt` for `seconds`.
    void run(float seconds, float dt = 0.1f) {
        // Subtracting 0.001 keeps float accumulation from adding one extra frame: one second at
        // 0.1 runs 10 frames, not 11.
        for (float t = 0; t < seconds - 0.001f; t += dt) harness->frame(dt);
    }
    // What the window host does after a job's completion changed the App.
    void rebuild() { harness->frame(1.0f / 60, core::dsl::InputAccess::Enabled, true); }
    // Scroll offset of the list's scroll state, looked up by its qualified id.
    float listOffset() { return harness->ui.scrollState(harness->ui.qualify("content.mods.list"))->offset; }
};

TEST_F(ModsPageHeadless, StatusLineStaysThreeSecondsThenFadesOutAndStopsAskingForFrames) {
    open(3);
    plexo::testing::UiHarness& h = *harness;
    // showStatus only changes the page state; rebuild lets the page pick the message up.
    showStatus(app->modsPage, "Mod 已开启");
    rebuild();
    run(2.9f);
    // 2.9 seconds in, the line is still fully opaque.
    EXPECT_EQ(statusAlpha(), 1.0f);
    EXPECT_TRUE(h.ui.animating()) << "the timer is counting";

    // A fade, not a cut: several frames strictly between shown and gone, each fainter than the last.
    std::vector<float> fade;
    float seconds = 2.9f;
    // Steps in 0.02-second frames until the status node is gone, with 5 seconds as a safety limit.
    while (statusAlpha() >= 0 && seconds < 5) {
        h.frame(0.02f);
        seconds += 0.02f;
        if (statusAlpha() > 0 && statusAlpha() < 1) fade.push_back(statusAlpha());
    }
    EXPECT_GE(fade.size(), 5u);
    // Checking the reversed sequence for ascending order proves the opacity never rises during the
    // fade.
    EXPECT_TRUE(std::is_sorted(fade.rbegin(), fade.rend()));
    EXPECT_GE(seconds, 3.0f + kStatusFadeSeconds - 0.05f);
    EXPECT_LE(seconds, 3.0f + kStatusFadeSeconds + 0.1f);
    EXPECT_EQ(statusAlpha(), -1.0f);
    // Once the fade ends, the message itself is cleared, not only hidden.
    EXPECT_TRUE(app->modsPage.message.empty());

    // Nothing is left to ask for frames: an idle page costs no CPU.
    h.frame();
    EXPECT_FALSE(h.ui.animating());
    // frame() returns whether anything was repainted.
    EXPECT_FALSE(h.frame()) << "an unchanged frame repaints nothing";
}

TEST_F(ModsPageHeadless, EachStatusMessageIsShownItsFullTime) {
    open(3);
    showStatus(app->modsPage, "Mod 已开启");
    rebuild();
    run(2);
    // The same text again: shown three seconds from now, not one.
    showStatus(app->modsPage, "Mod 已开启");
    rebuild();
    run(2.9f);
    EXPECT_EQ(statusAlpha(), 1.0f);

    // A message arriving during a fade shows at once at full strength and stays its own time.
    run(0.25f);
    const float fading = statusAlpha();
    EXPECT_GT(fading, 0.0f);
    EXPECT_LT(fading, 1.0f);
    showStatus(app->modsPage, "Mod 已关闭");
    rebuild();
    EXPECT_EQ(statusAlpha(), 1.0f);
    ASSERT_NE(harness->ui.find("content.mods.status"), nullptr);
    EXPECT_EQ(harness->ui.find("content.mods.status")->text, "Mod 已关闭");
    run(2.8f);
    EXPECT_EQ(statusAlpha(), 1.0f);
    // 3.8 seconds after the new message, the line is gone.
    run(1);
    EXPECT_EQ(statusAlpha(), -1.0f);
}

// The wheel turned while a row is dragged scrolls the list under it; the row stays under the pointer
// and lands on the row the pointer is over.
TEST_F(ModsPageHeadless, WheelDuringADragKeepsTheRowUnderThePointer) {
    struct Case {
        const char* name;
        int notchesBefore;  // the list scrolled before the drag (down)
        std::uint64_t grabbed;
        double pointerDy;
        int notchesDuring;  // positive: down
        std::size_t lands;
    };
    // A wheel notch moves the list 48 pixels, so three notches move it 144 pixels. In the "up"
    // case, five notches before the drag give offset 240 and id 6 sits at index 5.
    const std::vector<Case> cases{
        // Grabbed at row 2, pointer 45 down (row 3 without the wheel), the list 144 down: row 4.
        {"down", 0, 3, 45, 3, 4},
        // From offset 240, row 5 grabbed, pointer 5 down, the list 144 back up: row 3.
        {"up", 5, 6, 5, -3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(20);
        plexo::testing::UiHarness& h = *harness;
        // The pointer rests over the list, so the wheel set next scrolls the list. A negative
        // wheelY scrolls down.
        h.window.x = 400;
        h.window.y = kListTop + 200;
        h.window.wheelY = -c.notchesBefore;
        h.frame();
        const float before = listOffset();
        ASSERT_EQ(before, 48.0f * static_cast<float>(c.notchesBefore));

        const std::size_t from = c.grabbed - 1;
        // Screen y of the grabbed row's top is kListTop + index × row height − offset. The press
        // lands 39 pixels below that top.
        const double pressY = kListTop + static_cast<double>(from) * kModRowHeight - before + 39;
        h.moveTo(kHandleX, pressY);
        h.press();
        // The first 5-pixel move starts the drag; the second move puts the pointer at its final
        // place.
        h.moveTo(kHandleX, pressY + 5);
        const double pointerY = pressY + c.pointerDy;
        h.moveTo(kHandleX, pointerY);
        ASSERT_EQ(app->modsPage.dragging_mod, c.grabbed);
        // The wheel notches for this case are set before the next frames run.
        h.window.wheelY = -c.notchesDuring;
        h.frame();
        h.frame();
        const float offset = listOffset();
        ASSERT_EQ(offset, before + 48.0f * static_cast<float>(c.notchesDuring));

        // The row's top, on screen, is where it was grabbed from the pointer.
        const std::string row = "content.mods.item." + std::to_string(c.grabbed);
        const core::dsl::Node* name = h.ui.find(row + ".name");
        ASSERT_NE(name, nullptr);
        const core::dsl::Node* rowNode = h.ui.find(row);
        // The row's frame y is in content coordinates, so subtracting the offset gives its screen
        // top. That top stays 39 pixels above the pointer, where the row was grabbed.
        EXPECT_NEAR(rowNode->frame.y - offset, pointerY - 39, 0.5);

        h.release();
        // Releasing ends the drag, clears dragging_mod and reorders app->mods.
        EXPECT_EQ(app->modsPage.dragging_mod, 0u);
        const std::vector<std::uint64_t> order = modIds(app->mods);
        const auto at = std::find(order.begin(), order.end(), c.grabbed);
        EXPECT_EQ(static_cast<std::size_t>(at - order.begin()), c.lands);
        // What the pointer is over, in list order, is where the row went.
        EXPECT_EQ(static_cast<std::size_t>((pointerY - kListTop + offset) / kModRowHeight), c.lands);
        // The drop's order save fails without a game. It is drained before the next case reopens
        // the App.
        EXPECT_TRUE(drainUntil([&] { return !app->modsPage.busy; }));
    }
}

// ---- jobs on a real store ----

// A program folder with start.ini naming the fixture's game folder, and three installed mods: "甲" and
// "乙" both replace 3a/x.bin, "丙" replaces 2d/y.bin.
class ModsJobsTest : public ::testing::Test {
protected:
    TempDir dir;
    InstallFixture f{dir.path()};
    // Snapshot of the game tree before any mod is enabled. Tests compare against it to prove a
    // full restore.
    plexo::testing::TreeSnapshot pristine;
    // Filled by install() in install order, so the indices follow the comment.
    std::vector<std::uint64_t> ids;  // 甲, 乙, 丙

    // start.ini points steam_dir at the temp folder and game_user_dir at the fixture game, and
    // marks the folder as scanned. The snapshot is taken before the mods are installed.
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
    // Clears any injected fault so later tests run without errors.
    void TearDown() override { mod_replace::testing::set_fault_hook({}); }

    // Builds a zip with mod.json and one replacement file under Mod/0000/. Mod/mod.png is added
    // only when `png` is non-empty. The zip is installed, success is asserted, and the new id is
    // recorded.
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

    // With start.ini present, the App is expected to skip game detection. refreshIfNeeded starts
    // the load, and the drain waits for it to finish.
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
    // Reads a file from the game's 0000 folder, where mod files replace game files.
    std::string gameFile(const std::string& relative) { return readFile(f.game_0000() / relative); }
    // The order stored in the program folder, resolved against the installed ids.
    std::vector<std::uint64_t> storedOrder() { return plexo::mods::read_order(f.program(), ids); }
};

TEST_F(ModsJobsTest, ToggleEnablesAndRestores) {
    auto app = openApp();
    ASSERT_EQ(app->mods.size(), 3u);
    toggleMod(*app, ids[1], Activation::Enable);
    // busy and changing_mod are set as soon as the toggle starts, before any job finishes.
    EXPECT_TRUE(app->modsPage.busy);
    EXPECT_EQ(app->modsPage.changing_mod, ids[1]);
    // mods[0] staying disabled below proves that this call did nothing.
    toggleMod(*app, ids[0], Activation::Enable);  // ignored: busy
    ASSERT_TRUE(drainUntil([&] { return settled(*app); }));
    // 乙 replaces the same file as 甲, and only 乙 is enabled, so its bytes are in place.
    EXPECT_EQ(gameFile("3a/x.bin"), "mod 乙");
    EXPECT_FALSE(app->mods[0].enabled);
    EXPECT_TRUE(app->mods[1].enabled);
    EXPECT_EQ(app->modsPage.message, "Mod 已开启");
    // Success goes to the page's status line; the message box text stays empty.
    EXPECT_TRUE(app->modsMessage.empty());

    toggleMod(*app, ids[1], Activation::Disable);
    ASSERT_TRUE(drainUntil([&] { return settled(*app); }));
    EXPECT_FALSE(app->mods[1].enabled);
    // Disabling the only enabled mod restores the game tree exactly.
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
    // The box message is also appended to the error log as its last line.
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
    // Both mods replace 3a/x.bin, and the mod higher in the list (甲, first) supplies the file.
    ASSERT_EQ(gameFile("3a/x.bin"), "mod 甲") << "the top mod wins";

    app->modsPage.filter = ModFilter::Enabled;
    // With a filter active, the drop neither reorders nor starts a job.
    dropMod(*app, ids[0], 1.4f * kModRowHeight);
    EXPECT_FALSE(app->modsPage.busy) << "no reorder while filtered";
    EXPECT_EQ(modIds(app->mods), ids);

    app->modsPage.filter = ModFilter::All;
    // 1.4 rows down rounds to one place, so 甲 moves to index 1. The rows change at once, and the
    // save runs afterwards.
    dropMod(*app, ids[0], 1.4f * kModRowHeight);
    EXPECT_EQ(modIds(app->mods), (std::vector<std::uint64_t>{ids[1], ids[0], ids[2]}));
    ASSERT_TRUE(drainUntil([&] { return settled(*app); }));
    EXPECT_EQ(storedOrder(), modIds(app->mods));
    // After the save, 乙 is on top, so its bytes now fill the shared file.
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
    // One row up moves 乙 above 甲, so re-applying the winner needs a copy, which the hook makes
    // fail.
    dropMod(*app, ids[1], -kModRowHeight);  // 乙 above 甲: 3a/x.bin changes
    ASSERT_TRUE(drainUntil([&] { return settled(*app); }));
    const std::vector<std::uint64_t> shown{ids[1], ids[0], ids[2]};
    ASSERT_TRUE(app->modsPage.order_failed);
    EXPECT_STREQ(saveButtonLabel(app->modsPage), "重试保存");
    EXPECT_EQ(modIds(app->mods), shown) << "the rows keep the dragged order";
    // The stored order and the game file stay as they were; only the displayed rows moved.
    EXPECT_EQ(storedOrder(), ids);
    EXPECT_EQ(gameFile("3a/x.bin"), "mod 甲");
    EXPECT_FALSE(app->modsMessage.empty());

    mod_replace::testing::set_fault_hook({});
    ASSERT_TRUE(saveButtonEnabled(app->modsPage, app->loading));
    // The retry saves the displayed order and succeeds now that the hook is cleared.
    saveModOrder(*app);
    ASSERT_TRUE(drainUntil([&] { return settled(*app); }));
    EXPECT_FALSE(app->modsPage.order_failed);
    EXPECT_EQ(storedOrder(), shown);
    EXPECT_EQ(gameFile("3a/x.bin"), "mod 乙");
}

TEST_F(ModsJobsTest, ReloadAskedDuringAnOrderSaveWaitsForIt) {
    auto app = openApp();
    toggleMod(*app, ids[2], Activation::Enable);
    // The toggle has made the page busy, so this drop is ignored and the stored order matches the
    // rows.
    dropMod(*app, ids[2], -2 * kModRowHeight);  // while the toggle runs: ignored
    ASSERT_TRUE(drainUntil([&] { return settled(*app); }));
    EXPECT_EQ(modIds(app->mods), storedOrder());

    // Two rows up moves 丙 from index 2 to the top and starts a save.
    dropMod(*app, ids[2], -2 * kModRowHeight);
    ASSERT_TRUE(app->modsPage.busy);
    app->markInstalledModsChanged();
    app->refreshIfNeeded();
    // refreshIfNeeded does not start a reload while the save job is busy.
    EXPECT_FALSE(app->loading) << "the reload waits for the save";
    ASSERT_TRUE(drainUntil([&] { return !app->modsPage.busy; }));
    // Once the save is done, the pending reload starts.
    app->refreshIfNeeded();
    EXPECT_TRUE(app->loading);
    ASSERT_TRUE(drainUntil([&] { return settled(*app); }));
    EXPECT_EQ(modIds(app->mods), (std::vector<std::uint64_t>{ids[2], ids[0], ids[1]}));
    // The reloaded list shows the order the save wrote.
    EXPECT_EQ(modIds(app->mods), storedOrder());
}

TEST_F(ModsJobsTest, UninstallRemovesTheRowAndRestoresTheGame) {
    auto app = openApp();
    toggleMod(*app, ids[0], Activation::Enable);
    ASSERT_TRUE(drainUntil([&] { return settled(*app); }));
    ASSERT_EQ(gameFile("3a/x.bin"), "mod 甲");

    requestUninstall(*app, ids[0]);
    // requestUninstall only records the mod awaiting confirmation.
    EXPECT_EQ(app->modsPage.pending_uninstall, ids[0]);
    // Confirming clears the pending id and starts the uninstall job.
    confirmUninstall(*app);
    EXPECT_EQ(app->modsPage.pending_uninstall, 0u);
    ASSERT_TRUE(drainUntil([&] { return settled(*app); }));
    EXPECT_EQ(modIds(app->mods), (std::vector<std::uint64_t>{ids[1], ids[2]}));
    EXPECT_EQ(app->modsPage.message, "Mod 已卸载");
    // Uninstalling the enabled mod also restores its replaced game file.
    EXPECT_EQ(plexo::testing::snapshotTree(f.game()), pristine);
}

TEST_F(ModsJobsTest, ThumbnailsAreMadeOnlyForPreviewsAndFollowAReusedId) {
    using plexo::testing::encodePng;
    using plexo::testing::solidRgba;
    // Only 丁 gets a preview, a solid red 32×32 PNG.
    install("丁", "2d/z.bin", "mod 丁", encodePng(32, 32, solidRgba(32, 32, {255, 0, 0, 255})));
    auto app = openApp();
    ModsPageState& page = app->modsPage;
    // thumbnails_missing lists only 丁, since the other three mods have no preview.
    EXPECT_EQ(page.thumbnails_missing.size(), 1u) << "only the mod with a preview gets a thumbnail";
    // Requests for ids without a preview start nothing, so only one thumbnail job runs.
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
    // ids.pop_back() drops 丁's id so the next install() appends the new id.
    ids.pop_back();
    install("戊", "2d/z.bin", "mod 戊", encodePng(48, 32, solidRgba(48, 32, {0, 0, 255, 255})));
    app->markInstalledModsChanged();
    app->refreshIfNeeded();
    ASSERT_TRUE(drainUntil([&] { return settled(*app); }));
    // The single missing entry is keyed by the new mod's id, which equals the removed one.
    ASSERT_EQ(ids.back(), page.thumbnails_missing.begin()->first) << "the id is reused";
    // The thumbnail made for the removed mod is not carried over to the reused id.
    EXPECT_EQ(page.thumbnails.count(ids.back()), 0u) << "the old picture is not shown";
    requestThumbnail(*app, ids.back());
    ASSERT_TRUE(drainUntil([&] { return page.thumbnails_running.empty(); }));
    ASSERT_EQ(page.thumbnails.count(ids.back()), 1u);
    // The new picture gets a path different from the first one.
    EXPECT_NE(page.thumbnails.at(ids.back()), first);
    EXPECT_TRUE(fs::is_regular_file(page.thumbnails.at(ids.back())));
}

// A profile saved from the page marks later toggles as unsaved changes; choosing it puts its mods back;
// rename and delete keep the select's choice in step.
TEST_F(ModsJobsTest, ProfilesSaveMarkChangesSwitchRenameAndDelete) {
    auto app = openApp();
    ProfilesState& profiles = app->modsPage.profiles;
    ASSERT_TRUE(drainUntil([&] { return profiles.loaded; }));
    EXPECT_EQ(profileFieldText(profiles), "方案：未选择");
    // Sends a menu item with an empty label, which these calls do not need.
    const auto run = [&](ProfileMenuAction action, const std::string& profile = "") {
        chooseProfileMenuItem(*app, {"", action, profile});
    };
    // Sets the dialog's name field, confirms, and waits until the job is done and the dialog has
    // closed.
    const auto confirmed = [&](const std::string& name) {
        profiles.name = name;
        confirmProfileDialog(*app);
        return drainUntil([&] { return !profiles.working && settled(*app) && profiles.dialog == ProfileDialog::None; });
    };

    toggleMod(*app, ids[0], Activation::Enable);
    ASSERT_TRUE(drainUntil([&] { return settled(*app); }));
    run(ProfileMenuAction::SaveNew);
    ASSERT_EQ(profiles.dialog, ProfileDialog::SaveNew);
    // Surrounding spaces are trimmed from the saved name.
    ASSERT_TRUE(confirmed("  比赛 "));
    EXPECT_EQ(profileFieldText(profiles), "方案：比赛");
    EXPECT_EQ(app->modsPage.message, "已保存方案“比赛”");
    // Right after saving, the current state matches the profile.
    EXPECT_FALSE(profileChanged(profiles, app->mods, app->list_generation));

    toggleMod(*app, ids[2], Activation::Enable);
    ASSERT_TRUE(drainUntil([&] { return settled(*app); }));
    EXPECT_TRUE(profileChanged(profiles, app->mods, app->list_generation));
    std::vector<std::string> labels;
    for (const ProfileMenuItem& item : profileMenu(profiles, true)) labels.push_back(item.label);
    // With changes pending, the menu lists the saved profile, then save-new,
    // save-changes-to-current, rename and delete.
    EXPECT_EQ(labels, (std::vector<std::string>{"比赛", "保存为新方案…", "保存更改到“比赛”", "重命名", "删除"}));

    // The changed state saved as a second profile, then the first chosen again.
    run(ProfileMenuAction::SaveNew);
    ASSERT_TRUE(confirmed("娱乐"));
    // Saving a new profile makes it the current one.
    EXPECT_EQ(profiles.current, "娱乐");
    ASSERT_EQ(gameFile("2d/y.bin"), "mod 丙");
    run(ProfileMenuAction::Apply, "比赛");
    EXPECT_TRUE(app->modsPage.busy);
    // Applying reloads the mods, so the wait also needs the list to be back with 丙 disabled.
    ASSERT_TRUE(drainUntil([&] { return settled(*app) && !app->mods.empty() && !app->mods[2].enabled; }));
    EXPECT_EQ(profiles.current, "比赛");
    EXPECT_EQ(app->modsPage.message, "已应用方案“比赛”");
    EXPECT_EQ(gameFile("3a/x.bin"), "mod 甲");
    // 丙 is off in "比赛", so its file is back to the game's bytes.
    EXPECT_EQ(gameFile("2d/y.bin"), "game y");
    EXPECT_FALSE(profileChanged(profiles, app->mods, app->list_generation));

    run(ProfileMenuAction::Rename, "比赛");
    ASSERT_EQ(profiles.dialog, ProfileDialog::Rename);
    EXPECT_EQ(profiles.name, "比赛") << "the field starts with the old name";
    ASSERT_TRUE(confirmed("周末赛"));
    EXPECT_EQ(profileFieldText(profiles), "方案：周末赛");
    run(ProfileMenuAction::Delete, "周末赛");
    ASSERT_EQ(profiles.dialog, ProfileDialog::Delete);
    // Delete needs no name, so the field is left empty.
    ASSERT_TRUE(confirmed(""));
    ASSERT_TRUE(drainUntil([&] { return profiles.list.size() == 1; }));
    // "娱乐" has 丙 enabled while the state has it disabled, so no profile is selected.
    EXPECT_EQ(profileFieldText(profiles), "方案：未选择") << "no saved profile equals the state";
    EXPECT_EQ(profiles.list[0].name, "娱乐");
}

// Refused names keep the dialog open with the reason; nothing is written.
TEST_F(ModsJobsTest, ProfileNameProblemsKeepTheDialogOpen) {
    auto app = openApp();
    ProfilesState& profiles = app->modsPage.profiles;
    ASSERT_TRUE(drainUntil([&] { return profiles.loaded; }));
    // Written straight to the store so that "比赛" already exists for the duplicate case.
    ASSERT_TRUE(plexo::mods::save_profile(f.program(), "比赛", plexo::mods::ExistingProfile::Refuse).ok);
    for (const auto& [name, reason] : std::vector<std::pair<std::string, std::string>>{
             {"   ", "方案名称不能为空"}, {"a\tb", "方案名称不能包含控制字符"}, {"比赛", "方案“比赛”已存在"}}) {
        chooseProfileMenuItem(*app, {"", ProfileMenuAction::SaveNew, ""});
        profiles.name = name;
        confirmProfileDialog(*app);
        ASSERT_TRUE(drainUntil([&] { return !profiles.working; }));
        EXPECT_EQ(profiles.dialog, ProfileDialog::SaveNew) << name;
        EXPECT_EQ(profiles.error, reason) << name;
        // Each case closes the dialog before the next one reopens it.
        closeProfileDialog(*app);
    }
    // Only the directly saved profile exists on disk.
    EXPECT_EQ(plexo::mods::read_profiles(f.program()).profiles.size(), 1u);
}

// A damaged profiles file is set aside and said in the box; a profile naming an uninstalled mod
// applies the rest and names it there too.
TEST_F(ModsJobsTest, DamagedProfilesFileAndMissingModsAreShown) {
    // A truncated JSON array, so the profiles file cannot be parsed.
    writeFile(f.program() / "mods/profiles.json", "{\"profiles\": [");
    auto app = openApp();
    ProfilesState& profiles = app->modsPage.profiles;
    ASSERT_TRUE(drainUntil([&] { return profiles.loaded; }));
    EXPECT_NE(app->modsMessage.find("方案文件已损坏"), std::string::npos) << app->modsMessage;
    // The damaged file is renamed with a .damaged suffix and the profile list starts empty.
    EXPECT_TRUE(fs::is_regular_file(f.program() / "mods/profiles.json.damaged"));
    EXPECT_TRUE(profiles.list.empty());
    app->modsMessage.clear();

    // Through the store directly: 丙 is enabled, saved as profile "丙", then uninstalled, so the
    // profile names a mod that no longer exists.
    ASSERT_TRUE(plexo::mods::set_enabled(f.program(), f.game(), ids[2], Activation::Enable).ok);
    ASSERT_TRUE(plexo::mods::save_profile(f.program(), "丙", plexo::mods::ExistingProfile::Refuse).ok);
    ASSERT_TRUE(plexo::mods::uninstall(f.program(), f.game(), ids[2]).ok);
    app->refreshIfNeeded();
    app->markInstalledModsChanged();
    app->refreshIfNeeded();
    // The wait lasts until the reloaded list has two mods and the profile list has one entry.
    ASSERT_TRUE(drainUntil([&] { return settled(*app) && app->mods.size() == 2 && profiles.list.size() == 1; }));
    chooseProfileMenuItem(*app, {"", ProfileMenuAction::Apply, "丙"});
    ASSERT_TRUE(drainUntil([&] { return settled(*app) && !app->modsMessage.empty(); }));
    EXPECT_NE(app->modsMessage.find("以下 Mod 已不存在，未开启：丙"), std::string::npos) << app->modsMessage;
    // No other mod is enabled in the profile, so applying it leaves the game tree as it was.
    EXPECT_EQ(plexo::testing::snapshotTree(f.game()), pristine);
}

}  // namespace
