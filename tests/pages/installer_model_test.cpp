/*
 * Tests the installer's UI model functions against a real InstallQueue in a temporary program and
 * game folder. Paths go in through handle_drop, and the queue inspects each package off this
 * thread. The tests poll snapshots until inspection settles, then drive sync_completion, open,
 * cancel and confirm_completion, and the footer helpers on that snapshot. Other tests cover the
 * pure helpers: turning a draft into a completion, the footer and list texts, and the column
 * layout.
 */
#include "pages/installer/installer_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "mods/installed_mods_lock.h"
#include "tests/mods/install_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::installer;
using namespace plexo::testing;

// Has Mod/mod.json and a file under Mod/0000, so inspection marks it Ready and install_label
// counts it.
std::vector<ZipEntryInput> ready_package() {
    return {zipFile("Mod/mod.json", R"({"name": "卡图", "txt": ""})"), zipFile("Mod/0000/3a/x.bin", "mod")};
}

// Has no mod.json and keeps its files at the top level, so inspection leaves it NeedsCompletion.
// Its mod.png gives it a non-empty preview_path.
std::vector<ZipEntryInput> package_needing_completion() {
    return {zipFile("0000/3a/x.bin", "mod"), zipFile("mod.png", "PNG")};
}

// Each test gets a fresh folder, a fresh queue and a fresh UI state, so no rows or dialog state
// carry over.
class InstallerModel : public ::testing::Test {
protected:
    TempDir dir;
    InstallFixture f{dir.path()};
    InstallQueue queue{{}};
    InstallerUiState ui;

    // The packages replace 3a/x.bin, so the game must already hold that file.
    void SetUp() override { f.game_file("3a/x.bin", "game"); }

    // Polls every 2 ms until no batch is running and no item is still Inspecting. After 30 s it
    // returns the last snapshot anyway, so a stuck queue fails the assertions instead of hanging
    // the test.
    QueueSnapshot settled() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            QueueSnapshot s = queue.snapshot();
            const bool busy = s.installing || std::any_of(s.items.begin(), s.items.end(), [](const InstallItem& i) {
                                  return i.state == ItemState::Inspecting;
                              });
            if (!busy || std::chrono::steady_clock::now() > deadline) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void drop(const std::vector<std::string>& paths) { handle_drop(ui, queue, paths, f.program()); }
};

// The package needing completion is the second of four drops, so its row is items[1].
TEST_F(InstallerModel, TheCompletionDialogOpensOnceByItselfAndAgainFromItsRow) {
    const fs::path needs = f.zip("卡图 包.zip", package_needing_completion());
    drop({f.zip("a.zip", ready_package()).string(), needs.string(), f.zip("b.zip", ready_package()).string(),
          f.zip("c.zip", ready_package()).string()});
    QueueSnapshot s = settled();
    ASSERT_EQ(s.items.size(), 4u);

    // The dialog opens by itself for the one NeedsCompletion item. With no mod.json, the draft
    // name comes from the file name.
    sync_completion(ui, s);
    ASSERT_EQ(ui.completion_target, needs);
    EXPECT_EQ(ui.draft_name, "卡图 包");  // no mod.json: the file name without extension
    EXPECT_EQ(ui.draft_image, s.items[1].inspection.preview_path);
    EXPECT_FALSE(ui.draft_image.empty());

    cancel_completion(ui);
    sync_completion(ui, s);
    EXPECT_TRUE(ui.completion_target.empty()) << "a cancelled dialog does not come back by itself";
    EXPECT_EQ(s.items[1].state, ItemState::NeedsCompletion);
    // Only the three Ready rows count; the cancelled row stays NeedsCompletion.
    EXPECT_EQ(install_label(s), "开始安装 (3)");

    open_completion(ui, s.items[1]);  // a click on its row
    EXPECT_EQ(ui.completion_target, needs);
    EXPECT_EQ(ui.draft_name, "卡图 包");
    ui.draft_name = "决斗场景包";
    // Confirming takes the edited draft name and closes the dialog, which makes the row Ready.
    ASSERT_TRUE(confirm_completion(ui, queue, s));
    EXPECT_TRUE(ui.completion_target.empty());
    s = queue.snapshot();
    EXPECT_EQ(s.items[1].state, ItemState::Ready);
    EXPECT_EQ(s.items[1].completion.name, "决斗场景包");
    EXPECT_TRUE(s.items[1].completion.image.empty()) << "the package's own image is kept, not copied";
    EXPECT_EQ(install_label(s), "开始安装 (4)");
}

TEST_F(InstallerModel, TheDialogClosesWhenItsItemLeavesTheList) {
    const fs::path needs = f.zip("needs.zip", package_needing_completion());
    drop({needs.string()});
    sync_completion(ui, settled());
    ASSERT_EQ(ui.completion_target, needs);
    // Removing the target row closes the dialog on the next sync.
    ASSERT_TRUE(queue.remove_item(needs));
    sync_completion(ui, queue.snapshot());
    EXPECT_TRUE(ui.completion_target.empty());
}

TEST(InstallerCompletion, ConfirmNeedsANameUnlessThePackageHasModJson) {
    InstallItem item;
    item.inspection.preview_path = "/cache/1.png";
    InstallerUiState ui;
    // Whitespace-only names are refused, while a name with surrounding spaces is accepted.
    const std::pair<const char*, bool> names[] = {{"", false}, {" \t\n", false}, {" 名 ", true}, {"a", true}};
    for (const auto& [name, confirmable] : names) {
        ui.draft_name = name;
        EXPECT_EQ(completion_confirmable(ui, item), confirmable) << '"' << name << '"';
    }
    // With a mod.json, an empty name is enough, because the package names itself.
    item.inspection.has_mod_json = true;
    ui.draft_name.clear();
    EXPECT_TRUE(completion_confirmable(ui, item));
}

TEST(InstallerCompletion, TheDraftBecomesTheCompletion) {
    InstallItem item;
    item.inspection.preview_path = "/cache/1.png";
    InstallerUiState ui;
    ui.draft_name = " 名字 ";
    ui.draft_txt = "简介";
    // The draft image equals the package's own preview, so the completion below leaves image
    // empty.
    ui.draft_image = item.inspection.preview_path;

    plexo::mods::InstallCompletion c = completion_from_draft(ui, item);
    EXPECT_TRUE(c.provided);
    EXPECT_TRUE(c.has_name);
    // The name is passed on untrimmed.
    EXPECT_EQ(c.name, " 名字 ");
    EXPECT_EQ(c.txt, "简介");
    EXPECT_TRUE(c.image.empty());
    EXPECT_FALSE(c.no_image);

    // A .bmp is refused, and extensions match regardless of case, so .WEBP is accepted.
    EXPECT_FALSE(take_image(ui, "/home/u/a.bmp"));
    EXPECT_TRUE(take_image(ui, "/home/u/Pic.WEBP"));
    EXPECT_EQ(completion_from_draft(ui, item).image, fs::path("/home/u/Pic.WEBP"));

    // Clearing sets no_image, which tells the install to drop the image rather than keep the
    // package's.
    clear_image(ui);
    c = completion_from_draft(ui, item);
    EXPECT_TRUE(c.no_image);
    EXPECT_TRUE(c.image.empty());
    EXPECT_TRUE(take_image(ui, "/home/u/b.gif"));
    EXPECT_FALSE(ui.draft_no_image) << "taking an image undoes the clear";

    item.inspection.has_mod_json = true;
    c = completion_from_draft(ui, item);
    EXPECT_FALSE(c.has_name) << "mod.json names the mod";
    EXPECT_TRUE(c.name.empty());
}

TEST_F(InstallerModel, DropsGoToTheDialogWhileItIsOpenElseIntoTheQueue) {
    const fs::path zip = f.zip("a.zip", ready_package());
    // A URL and a relative path are dropped silently.
    drop({"https://example.com/mod.zip", "relative/b.zip", zip.string()});
    QueueSnapshot s = settled();
    ASSERT_EQ(s.items.size(), 1u) << "only the absolute path is queued";

    const fs::path needs = f.zip("needs.zip", package_needing_completion());
    drop({needs.string()});
    sync_completion(ui, settled());
    ASSERT_EQ(ui.completion_target, needs);
    writeFile(dir / "readme.txt", "text");
    writeFile(dir / "cover.PNG", "png");
    // While the dialog is open, the PNG becomes the draft image and the text file and ZIP are
    // ignored. The queue keeps only a.zip and needs.zip.
    drop({(dir / "readme.txt").string(), (dir / "cover.PNG").string(), f.zip("c.zip", ready_package()).string()});
    EXPECT_EQ(ui.draft_image, dir / "cover.PNG");
    EXPECT_EQ(queue.snapshot().items.size(), 2u) << "nothing is queued while the dialog is open";
}

TEST_F(InstallerModel, ADropDuringABatchIsRefusedInTheFooter) {
    drop({f.zip("a.zip", ready_package()).string()});
    settled();
    {
        // Holding the store lock parks the batch at its first install, so installing stays true
        // inside this block.
        std::unique_lock store(plexo::mods::installed_mods_lock(f.program()));
        ASSERT_TRUE(queue.start_batch(f.game(), f.program()));
        drop({f.zip("b.zip", ready_package()).string()});
        EXPECT_EQ(ui.message, "安装进行中，请稍后添加");
        EXPECT_EQ(status_title(ui, queue.snapshot()), "安装进行中，请稍后添加");
        EXPECT_EQ(queue.snapshot().items.size(), 1u);
        // The list cannot be cleared while a batch runs.
        EXPECT_FALSE(clear_list(ui, queue));
    }
    // Releasing the lock lets the batch finish.
    settled();
    // Once the batch has ended, a picked package is accepted and the busy message is cleared.
    add_picked(ui, queue, {dir / "pkg/b.zip"}, f.program());
    EXPECT_EQ(ui.message, "");
    EXPECT_EQ(queue.snapshot().items.size(), 2u);
    EXPECT_TRUE(clear_list(ui, queue));
    EXPECT_TRUE(queue.snapshot().items.empty());
}

TEST(InstallerTexts, FooterAndListFollowTheQueue) {
    QueueSnapshot empty;
    InstallerUiState ui;
    EXPECT_EQ(list_title(empty), "安装列表  (0)");
    EXPECT_EQ(status_title(ui, empty), "就绪");
    EXPECT_EQ(status_detail(empty), "尚未选择文件");
    EXPECT_EQ(install_label(empty), "开始安装 (0)");
    EXPECT_FALSE(install_enabled(empty));
    EXPECT_FALSE(clear_enabled(empty));

    QueueSnapshot s;
    // Two of the four rows are Ready, which gives "(2)" below; Failed and NeedsCompletion rows are
    // not counted.
    for (ItemState state : {ItemState::Ready, ItemState::Failed, ItemState::Ready, ItemState::NeedsCompletion}) {
        InstallItem item;
        item.state = state;
        s.items.push_back(item);
    }
    EXPECT_EQ(list_title(s), "安装列表  (4)");
    EXPECT_EQ(status_detail(s), "列表中有 4 个文件");
    EXPECT_EQ(install_label(s), "开始安装 (2)");
    EXPECT_TRUE(install_enabled(s));
    EXPECT_TRUE(clear_enabled(s));

    // A running batch disables both buttons and replaces the install label.
    s.installing = true;
    EXPECT_EQ(status_title(ui, s), "正在安装");
    EXPECT_EQ(install_label(s), "正在安装");
    EXPECT_FALSE(install_enabled(s));
    EXPECT_FALSE(clear_enabled(s));
    // A UI message takes precedence over the installing title.
    ui.message = "无法打开模组目录";
    EXPECT_EQ(status_title(ui, s), "无法打开模组目录");

    // Rounds to the nearest percent: 0.424 gives 42%, and 0.995 gives 99.5, which rounds to 100%.
    EXPECT_EQ(percent_text(0.0f), "0%");
    EXPECT_EQ(percent_text(0.424f), "42%");
    EXPECT_EQ(percent_text(0.995f), "100%");
}

TEST(InstallerLayout, ColumnsFollowTheWindowSizeWithinTheirLimits) {
    struct Case {
        float w, h, left, right, height;
    };
    // Traced from the cases: left is 0.31 × W held within 300..410 (1360 gives 421.6, kept at 410;
    // 800 gives 248, raised to 300). Right is W − left − 80, at least 520 (800 − 300 − 80 = 420,
    // raised to 520). Height is H − 236, at least 444 (600 gives 364, raised to 444). Top stays
    // 130.
    const Case cases[] = {
        {1360, 820, 410, 870, 584},   // the opening size
        {1000, 700, 310, 610, 464},   // 0.31 × W between the limits
        {800, 600, 300, 520, 444},    // both columns and the height at their minimum
        {1920, 1080, 410, 1430, 844},
    };
    for (const Case& c : cases) {
        const InstallerColumns columns = installer_columns(c.w, c.h);
        EXPECT_FLOAT_EQ(columns.left_width, c.left) << c.w;
        EXPECT_FLOAT_EQ(columns.right_width, c.right) << c.w;
        EXPECT_FLOAT_EQ(columns.height, c.height) << c.h;
        EXPECT_FLOAT_EQ(columns.top, 130.0f);
    }
}

}  // namespace
