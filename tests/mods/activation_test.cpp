// The toggle, reorder and uninstall transactions on a fake game folder with mods installed by the
// real installer.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>

#include "mods/apply_plan.h"
#include "mods/installed_mods.h"
#include "mods/mod_actions.h"
#include "mods/store_layout.h"
#include "tests/mods/activation_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::mods;
using plexo::testing::ActivationFixture;
using plexo::testing::readFile;
using plexo::testing::snapshotTree;
using plexo::testing::TreeDetail;
using plexo::testing::writeFile;

constexpr Activation kOn = Activation::Enable;
constexpr Activation kOff = Activation::Disable;

// Checks both success and the exact user-facing text; on failure the streamed message shows why
// the action was refused.
void expect_ok(const ModActionResult& result, const std::string& message) {
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.message, message);
}

// With no saved order A is above B here, so A supplies a/b.bytes while both are on.
TEST(Activation, LoadOrderDecidesWhichModSuppliesASharedFile) {
    ActivationFixture store;
    store.game_file("a/b.bytes", "original");
    store.game_file("a/other.bytes", "untouched");
    store.game_file("c/B2.bytes", "original 2");
    ::chmod((store.game_0000() / "a/b.bytes").c_str(), 0640);
    // The mode was set to 0640 just before this snapshot, so the final comparison, which includes
    // permission bits, also proves the mode came back.
    const auto original = store.snapshot_game();
    const std::uint64_t a = store.install({{"a/b.bytes", "from A"}});
    const std::uint64_t b = store.install({{"a/b.bytes", "from B"}, {"c/B2.bytes", "only B"}});

    const fs::path P = store.program_dir(), G = store.game_dir();
    expect_ok(set_enabled(P, G, a, kOn), "Mod 已开启");
    EXPECT_EQ(store.read_game("a/b.bytes"), "from A");
    expect_ok(set_enabled(P, G, b, kOn), "Mod 已开启");
    EXPECT_EQ(store.read_game("a/b.bytes"), "from A") << "A is above B";
    EXPECT_EQ(store.read_game("c/B2.bytes"), "only B");
    expect_ok(set_enabled(P, G, b, kOn), "Mod 已开启");  // already on: nothing to do

    // Putting B first makes it the winner of the shared file; order.txt then holds one id per
    // line, B then A.
    expect_ok(save_load_order(P, G, {b, a}), "Mod 顺序已保存");
    EXPECT_EQ(store.read_game("a/b.bytes"), "from B");
    EXPECT_EQ(store.order_text(), std::to_string(b) + "\n" + std::to_string(a) + "\n");
    struct ::stat st {};
    ::stat((store.game_0000() / "a/b.bytes").c_str(), &st);
    // Masking with 07777 drops the file-type bits, so only permission, set-id and sticky bits are
    // compared.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replaced file keeps its mode";

    // Disabling B hands a/b.bytes back to A and restores B's other file from the original.
    expect_ok(set_enabled(P, G, b, kOff), "Mod 已关闭");
    EXPECT_EQ(store.read_game("a/b.bytes"), "from A");
    EXPECT_EQ(store.read_game("c/B2.bytes"), "original 2");
    expect_ok(set_enabled(P, G, a, kOff), "Mod 已关闭");
    EXPECT_EQ(store.snapshot_game(), original) << "both off: every file is the unmodded one again";
    // With no mod on, no enabled markers remain either.
    EXPECT_TRUE(store.snapshot_markers().empty());
    const auto listed = list_installed(P);
    ASSERT_EQ(listed.size(), 2u);
    // The listing follows the saved order, so B comes first.
    EXPECT_EQ(listed[0].id, b);
}

TEST(Activation, CreatedFilesAppearAndDisappearWithTheirFolders) {
    ActivationFixture store;
    store.game_file("a/b.bytes", "original");
    const auto original = store.snapshot_game();
    // C creates a nested file and a/fresh in an existing folder and replaces a/b.bytes; D creates
    // only the nested file, so the two share it.
    const std::uint64_t c = store.install({{"new/deep/c.bytes", "C adds"}, {"a/b.bytes", "C"}, {"a/fresh", "C2"}});
    const std::uint64_t d = store.install({{"new/deep/c.bytes", "D adds"}});
    const fs::path P = store.program_dir(), G = store.game_dir();

    expect_ok(set_enabled(P, G, c, kOn), "Mod 已开启");
    EXPECT_EQ(store.read_game("new/deep/c.bytes"), "C adds");
    EXPECT_EQ(store.read_game("a/fresh"), "C2");
    // No file with the .modapply.tmp suffix is left beside a file the apply wrote.
    EXPECT_FALSE(store.game_has("new/deep/c.bytes.modapply.tmp"));
    expect_ok(set_enabled(P, G, d, kOn), "Mod 已开启");
    EXPECT_EQ(store.read_game("new/deep/c.bytes"), "C adds");
    expect_ok(set_enabled(P, G, c, kOff), "Mod 已关闭");
    EXPECT_EQ(store.read_game("new/deep/c.bytes"), "D adds") << "the other mod that adds the file takes over";
    // a/fresh belonged to C alone, so it is removed, while folder a, which the game had, stays.
    EXPECT_FALSE(store.game_has("a/fresh"));
    expect_ok(set_enabled(P, G, d, kOff), "Mod 已关闭");
    EXPECT_EQ(store.snapshot_game(), original) << "created files and their empty folders are gone";

    // A folder a mod created is kept while something else lives in it.
    expect_ok(set_enabled(P, G, d, kOn), "Mod 已开启");
    store.game_file("new/user-file", "keep me");
    expect_ok(set_enabled(P, G, d, kOff), "Mod 已关闭");
    // new/deep was emptied and removed, while new, holding the user's file, is kept.
    EXPECT_FALSE(store.game_has("new/deep"));
    EXPECT_EQ(store.read_game("new/user-file"), "keep me");
}

TEST(Activation, UnchangedOrderRewritesOnlyTheOrderFile) {
    ActivationFixture store;
    store.game_file("a/b.bytes", "original");
    const std::uint64_t a = store.install({{"a/b.bytes", "A"}});
    const std::uint64_t b = store.install({{"a/b.bytes", "B"}});
    const fs::path P = store.program_dir(), G = store.game_dir();
    expect_ok(set_enabled(P, G, a, kOn), "Mod 已开启");
    // Enabling writes no order file; the order saved below is the first one.
    ASSERT_EQ(store.order_text(), "");

    struct ::stat before {};
    ::stat((store.game_0000() / "a/b.bytes").c_str(), &before);
    expect_ok(save_load_order(P, G, {a, b}), "Mod 顺序已保存");
    struct ::stat after {};
    ::stat((store.game_0000() / "a/b.bytes").c_str(), &after);
    // Equal inode numbers show the file was not replaced by a rename or a rewrite through a new
    // file.
    EXPECT_EQ(before.st_ino, after.st_ino) << "the game file was not replaced";
    EXPECT_EQ(store.order_text(), std::to_string(a) + "\n" + std::to_string(b) + "\n");

    // A reorder that only moves a disabled mod changes no game file either.
    expect_ok(save_load_order(P, G, {b, a}), "Mod 顺序已保存");
    ::stat((store.game_0000() / "a/b.bytes").c_str(), &after);
    // B is disabled, so putting it above A still leaves A as the only supplier of a/b.bytes.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(store.read_game("a/b.bytes"), "A");
}

// Each case is evaluated when the array is built, in order, and every refusal is checked at the
// end to have left the game folder and order file as they were.
TEST(Activation, RequestsThatAreRefused) {
    ActivationFixture store;
    store.game_file("a/b.bytes", "original");
    const std::uint64_t a = store.install({{"a/b.bytes", "A"}});
    const std::uint64_t b = store.install({{"a/c.bytes", "B"}});
    const fs::path P = store.program_dir(), G = store.game_dir();
    const auto game = store.snapshot_game();

    const struct {
        ModActionResult result;
        const char* message;
    } cases[] = {
        {set_enabled(P, G, 99, kOn), "Mod 不存在"},
        {uninstall(P, G, 99), "Mod 不存在"},
        {save_load_order(P, G, {a, b, 99}), "Mod 排序包含无效或重复 ID"},
        {save_load_order(P, G, {a, b, a}), "Mod 排序包含无效或重复 ID"},
        {save_load_order(P, G, {b}), "Mod 排序不完整"},
        {set_enabled(P, store.program_dir() / "no-game", a, kOn), "game_user_dir/0000 不存在或不是目录"},
    };
    // ID 99 was never installed; {a, b, a} repeats an ID; {b} leaves out installed mod A; the last
    // case points at a game folder with no 0000 in it.
    for (const auto& c : cases) {
        EXPECT_FALSE(c.result.ok);
        EXPECT_EQ(c.result.message, c.message);
    }

    const StoreLayout layout{P};
    // Swapping the shared files folder for a symlink to its moved contents makes the enable
    // refuse; the lines after put the real folder back so the next case meets a normal layout.
    fs::rename(layout.shared_files_dir(), P / "moved-files");
    fs::create_directory_symlink(P / "moved-files", layout.shared_files_dir());
    const ModActionResult unsafe = set_enabled(P, G, a, kOn);
    EXPECT_FALSE(unsafe.ok);
    EXPECT_EQ(unsafe.message, "共享备份目录不安全");
    fs::remove(layout.shared_files_dir());
    fs::rename(P / "moved-files", layout.shared_files_dir());

    // A directory where A's enabled marker belongs is refused rather than taken as a marker.
    fs::create_directories(layout.mods_root() / "enabled" / std::to_string(a));
    const ModActionResult marker = set_enabled(P, G, a, kOn);
    EXPECT_FALSE(marker.ok);
    EXPECT_EQ(marker.message, "Mod 启用状态文件不安全");
    EXPECT_EQ(store.snapshot_game(), game) << "no refused request touched the game";
    EXPECT_EQ(store.order_text(), "");
}

TEST(Activation, UninstallRestoresTheGameAndRemovesTheMod) {
    ActivationFixture store;
    store.game_file("a/b.bytes", "original");
    const auto original = store.snapshot_game();
    const std::uint64_t a = store.install({{"a/b.bytes", "A"}, {"n/new.bytes", "A adds"}});
    const std::uint64_t b = store.install({{"a/b.bytes", "B"}});
    const fs::path P = store.program_dir(), G = store.game_dir();
    const StoreLayout layout{P};
    expect_ok(set_enabled(P, G, a, kOn), "Mod 已开启");
    expect_ok(set_enabled(P, G, b, kOn), "Mod 已开启");
    // Backups taken while both mods are on; uninstalling A must leave them byte for byte.
    const auto shared = snapshotTree(layout.shared_root(), TreeDetail::ContentAndAccess);

    expect_ok(uninstall(P, G, a), "Mod 已卸载");
    EXPECT_EQ(store.read_game("a/b.bytes"), "B") << "the next enabled mod takes over";
    // n held only A's created file, so the folder goes with it.
    EXPECT_FALSE(store.game_has("n"));
    EXPECT_FALSE(fs::exists(layout.mod_dir(a)));
    EXPECT_FALSE(fs::exists(layout.manifest_path(a)));
    EXPECT_FALSE(fs::exists(layout.enabled_marker(a)));
    // A is dropped from order.txt, leaving only B.
    EXPECT_EQ(store.order_text(), std::to_string(b) + "\n");
    EXPECT_EQ(snapshotTree(layout.shared_root(), TreeDetail::ContentAndAccess), shared) << "shared backups stay";
    for (const auto& entry : fs::directory_iterator(layout.mod_root()))
        EXPECT_EQ(entry.path().filename(), std::to_string(b)) << "no staging folder left";

    // Staging names of an installed mod's ID, left by an older uninstall, are removed by the recovery
    // that precedes the next operation; they no longer refuse the uninstall of the mod now holding the ID.
    const fs::path stale_dir = layout.mod_root() / (".uninstall-" + std::to_string(b));
    const fs::path stale_manifest = layout.backup_root() / (".uninstall-" + std::to_string(b) + ".json");
    fs::create_directories(stale_dir);
    writeFile(stale_manifest, "");
    expect_ok(uninstall(P, G, b), "Mod 已卸载");
    EXPECT_FALSE(fs::exists(stale_dir));
    EXPECT_FALSE(fs::exists(stale_manifest));
    // With both mods gone the game is back to the snapshot taken before any install.
    EXPECT_EQ(store.snapshot_game(), original);
    EXPECT_TRUE(list_installed(P).empty());
    EXPECT_EQ(store.order_text(), "");
}

TEST(Activation, PlanListsOnlyChangedFilesAndCreatedFoldersDeepestFirst) {
    ActivationFixture store;
    store.game_file("a/b.bytes", "original");
    store.game_file("a/c.bytes", "original");
    const std::uint64_t a = store.install({{"a/b.bytes", "A"}, {"x/y/z/new", "A"}});
    const std::uint64_t b = store.install({{"a/b.bytes", "B"}, {"a/c.bytes", "B"}, {"x/w", "B"}});
    const fs::path P = store.program_dir();
    const StoreLayout layout{P};

    // Judging by the results checked below, the before state has only B enabled and the after
    // state has A and B, A first. a/b.bytes moves from B to A and x/y/z/new goes from absent to A,
    // so both are changed; a/c.bytes and x/w keep B as supplier and are left out.
    const ApplyPlan plan = build_plan(P, {a, b}, {b}, {a, b}, {a, b});
    EXPECT_EQ(plan.changed, (std::vector<fs::path>{"a/b.bytes", "x/y/z/new"}));
    // Folders the changed files need are listed deepest first, the order in which emptied folders
    // can be removed one by one.
    EXPECT_EQ(plan.created_dirs, (std::vector<fs::path>{"x/y/z", "x/y", "x"}));
    EXPECT_EQ(plan.before.at("a/c.bytes").source_root, layout.mod_dir(b) / "0000");
    EXPECT_EQ(plan.before.at("x/y/z/new").source_root, fs::path()) << "the game has no such file";
    EXPECT_EQ(plan.after.at("a/b.bytes").source_root, layout.mod_dir(a) / "0000");
    // Only A is enabled in both states, so moving disabled B ahead of it changes no file.
    EXPECT_TRUE(build_plan(P, {a, b}, {a}, {b, a}, {a}).changed.empty());
}

}  // namespace
