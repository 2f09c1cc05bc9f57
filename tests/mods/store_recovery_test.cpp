// Recovery after a killed run, on a real store and a fake game folder. Each test builds the exact state
// a kill at one step leaves (the steps are listed in store_recovery.cpp), then lets the next operation
// or recover_store settle it.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "mods/apply_execute.h"
#include "mods/apply_plan.h"
#include "mods/enabled_state.h"
#include "mods/install_transaction.h"
#include "mods/installed_mods.h"
#include "mods/mod_actions.h"
#include "mods/store_layout.h"
#include "mods/store_recovery.h"
#include "tests/mods/activation_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::mods;
using plexo::testing::ActivationFixture;
using plexo::testing::readFile;
using plexo::testing::writeFile;

void expect_ok(const ModActionResult& result, const std::string& message) {
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.message, message);
}

std::string id_text(std::uint64_t id) { return std::to_string(id); }

// Every entry below `folder` whose name marks it as temporary or as a leftover of a transaction.
std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".tmp") || name.ends_with(".previous") || name.starts_with(".installing-") ||
            name.starts_with(".uninstall-") || name == "activation.journal")
            found.push_back(fs::relative(entry.path(), folder).string());
    }
    if (fs::exists(folder / "mods/backup/.transactions") && !fs::is_empty(folder / "mods/backup/.transactions"))
        found.push_back("mods/backup/.transactions/…");
    return found;
}

TEST(StoreRecovery, RemovesOnlyOurTemporaryFilesFromTheGameFolder) {
    ActivationFixture store;
    store.game_file("a/b.bytes", "original");
    const std::uint64_t a = store.install({{"a/b.bytes", "A"}, {"a/new.bytes", "A adds"}});
    const fs::path P = store.program_dir(), G = store.game_dir();
    const struct {
        const char* name;
        bool ours;
    } cases[] = {
        {"a/new.bytes.modapply.tmp", true},  // would make every enable of the mod fail
        {"a/.modreplace.4242.7.tmp", true},
        {"a/.modreplace.4242.tmp", false},
        {"a/.modreplace.x.7.tmp", false},
        {"a/.modapply.tmp", false},
        {"a/user.tmp", false},
        {"other/b.bytes.modapply.tmp", false},  // no manifest names a file in this folder
    };
    for (const auto& c : cases) store.game_file(c.name, "debris");
    fs::create_symlink("b.bytes", store.game_0000() / "a/.modreplace.1.2.tmp");  // not a regular file

    expect_ok(set_enabled(P, G, a, Activation::Enable), "Mod 已开启");
    for (const auto& c : cases) EXPECT_EQ(store.game_has(c.name), !c.ours) << c.name;
    EXPECT_TRUE(fs::is_symlink(store.game_0000() / "a/.modreplace.1.2.tmp"));
    EXPECT_EQ(store.read_game("a/b.bytes"), "A");
    EXPECT_EQ(store.read_game("a/new.bytes"), "A adds");
}

// Without the recovery in front (the executor alone), a temporary file left by a killed copy no longer
// makes every later copy of that file fail.
TEST(StoreRecovery, ExecutorReplacesAStaleTemporaryFileOfANewFile) {
    ActivationFixture store;
    const std::uint64_t a = store.install({{"n/new.bytes", "A adds"}});
    const fs::path P = store.program_dir(), G = store.game_dir();
    store.game_file("n/new.bytes.modapply.tmp", "half");
    const ApplyPlan plan = build_plan(P, {a}, {}, {a}, {a});
    const ApplyResult result = execute(G, plan, PlanSide::After);
    EXPECT_TRUE(result.failures.empty()) << replace_message(result);
    EXPECT_EQ(store.read_game("n/new.bytes"), "A adds");
    EXPECT_FALSE(store.game_has("n/new.bytes.modapply.tmp"));
}

TEST(StoreRecovery, RollsBackAnInstallCutShortAndCompletesOneCutAtTheLastRename) {
    ActivationFixture store;
    store.game_file("a/b.bytes", "original");
    const std::uint64_t a = store.install({{"a/b.bytes", "A"}});
    const fs::path P = store.program_dir(), G = store.game_dir();
    const StoreLayout layout{P};

    // Killed between the manifest and the final rename: everything is in the staging folder.
    fs::rename(layout.mod_dir(a), layout.staging_dir(a));
    EXPECT_TRUE(list_installed(P).empty());
    const RecoveryReport completed = recover_store(P, G);
    EXPECT_TRUE(completed.ok()) << completed.failure_message();
    EXPECT_FALSE(completed.repaired.empty());
    ASSERT_EQ(list_installed(P).size(), 1u);
    EXPECT_TRUE(fs::exists(layout.mod_dir(a) / "install.json"));

    // Killed earlier: a staging folder without a manifest, a transaction folder, an orphan manifest.
    const std::uint64_t dead = a + 1, orphan = a + 2;
    writeFile(layout.staging_dir(dead) / "0000/a/b.bytes", "partial");
    writeFile(layout.transaction_dir(dead) / "shared/0000/a/b.bytes", "partial");
    writeFile(layout.manifest_path(orphan), "{}");
    EXPECT_EQ(next_mod_id(layout.mod_root(), layout.backup_root()), orphan + 1) << "leftovers block their ids";
    const std::uint64_t b = store.install({{"a/b.bytes", "B"}});
    EXPECT_EQ(b, a + 1) << "the install's recovery removed every leftover before the id was chosen";
    EXPECT_EQ(leftovers(P), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(layout.manifest_path(orphan)));
}

// An uninstall renames the mod folder only after the game files reached the after-state; a kill after
// that rename is completed. A kill while the failed uninstall was rolling the game back is completed too,
// and the departing mod's manifest says which game files to settle.
TEST(StoreRecovery, CompletesAnUninstallCutShortWhateverStateTheGameFilesAreIn) {
    for (const bool game_at_after_state : {true, false}) {
        SCOPED_TRACE(game_at_after_state ? "game already restored" : "game still modded");
        ActivationFixture store;
        store.game_file("a/b.bytes", "original");
        const auto original = store.snapshot_game();
        const std::uint64_t a = store.install({{"a/b.bytes", "A"}, {"n/new.bytes", "A adds"}});
        const std::uint64_t b = store.install({{"c/c.bytes", "B"}});
        const fs::path P = store.program_dir(), G = store.game_dir();
        const StoreLayout layout{P};
        expect_ok(set_enabled(P, G, a, Activation::Enable), "Mod 已开启");
        expect_ok(save_load_order(P, G, {a, b}), "Mod 顺序已保存");
        if (game_at_after_state) {
            expect_ok(set_enabled(P, G, a, Activation::Disable), "Mod 已关闭");
            write_enabled(P, a);  // the marker is cleared only after the folder and manifest moved
        }
        writeFile(layout.mods_root() / "activation.journal", "a/b.bytes\nn/new.bytes\n");
        fs::rename(layout.mod_dir(a), layout.mod_root() / (".uninstall-" + id_text(a)));
        fs::rename(layout.manifest_path(a), layout.backup_root() / (".uninstall-" + id_text(a) + ".json"));

        const auto listed = list_installed(P);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed.front().id, b);
        expect_ok(set_enabled(P, G, b, Activation::Enable), "Mod 已开启");
        EXPECT_EQ(store.read_game("a/b.bytes"), "original");
        EXPECT_FALSE(store.game_has("n"));
        EXPECT_EQ(store.read_game("c/c.bytes"), "B");
        EXPECT_FALSE(fs::exists(layout.enabled_marker(a)));
        EXPECT_EQ(store.order_text(), id_text(b) + "\n");
        EXPECT_EQ(leftovers(P), std::vector<std::string>{});
        expect_ok(uninstall(P, G, b), "Mod 已卸载");
        EXPECT_EQ(store.snapshot_game(), original);
    }
}

TEST(StoreRecovery, JournalDrivesTheListedFilesToTheRecordedState) {
    ActivationFixture store;
    store.game_file("a/b.bytes", "original");
    store.game_file("a/c.bytes", "original c");
    const std::uint64_t a = store.install({{"a/b.bytes", "A"}, {"a/c.bytes", "A c"}, {"n/new.bytes", "A adds"}});
    const fs::path P = store.program_dir(), G = store.game_dir();
    const StoreLayout layout{P};
    expect_ok(set_enabled(P, G, a, Activation::Enable), "Mod 已开启");

    // A disable killed half-way: one file restored, one new file deleted, the marker still there.
    writeFile(store.game_0000() / "a/b.bytes", "original");
    fs::remove_all(store.game_0000() / "n");
    writeFile(store.game_0000() / "a/c.bytes", "not listed in the journal: left alone");
    writeFile(layout.mods_root() / "activation.journal", "a/b.bytes\nn/new.bytes\n../escape\n/abs\n");

    const RecoveryReport report = recover_store(P, G);
    EXPECT_TRUE(report.ok()) << report.failure_message();
    EXPECT_EQ(store.read_game("a/b.bytes"), "A");
    EXPECT_EQ(store.read_game("n/new.bytes"), "A adds");
    EXPECT_EQ(store.read_game("a/c.bytes"), "not listed in the journal: left alone");
    EXPECT_FALSE(fs::exists(layout.mods_root() / "activation.journal"));

    // Without a usable game folder the journal waits, and the operations that need the game say why.
    writeFile(layout.mods_root() / "activation.journal", "a/b.bytes\n");
    const fs::path moved = store.game_dir().parent_path() / "moved";
    fs::rename(store.game_dir(), moved);
    const ModActionResult refused = set_enabled(P, G, a, Activation::Disable);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "无法完成上次中断的操作：game_user_dir/0000 不存在或不是目录");
    EXPECT_TRUE(fs::exists(layout.mods_root() / "activation.journal"));
    fs::rename(moved, store.game_dir());
    // a/c.bytes was changed outside Plexo: the disable keeps it as the new original and says so.
    expect_ok(set_enabled(P, G, a, Activation::Disable),
              "Mod 已关闭（另有 1 个游戏文件在 Plexo 之外被更改，已一并修复；其中 1 个为游戏更新后的新版本，已更新备份）");
    EXPECT_FALSE(fs::exists(layout.mods_root() / "activation.journal"));
    EXPECT_EQ(store.read_game("a/b.bytes"), "original");
    EXPECT_EQ(store.read_game("a/c.bytes"), "not listed in the journal: left alone");
}

TEST(StoreRecovery, RemovesStaleMarkersOrphanManifestsAndRestoresSetAsideFiles) {
    ActivationFixture store;
    const std::uint64_t a = store.install({{"n/new.bytes", "A"}});
    const fs::path P = store.program_dir(), G = store.game_dir();
    const StoreLayout layout{P};
    expect_ok(save_load_order(P, G, {a}), "Mod 顺序已保存");
    const std::uint64_t gone = a + 5;

    // A marker and manifest of an uninstalled id, that id in the order, an order replacement killed
    // after the old file was set aside, temporaries of the marker, manifest and record writers.
    fs::create_directories(layout.enabled_root());
    writeFile(layout.enabled_marker(gone), id_text(gone) + "\n");
    writeFile(layout.enabled_root() / (id_text(a) + ".tmp"), "");
    writeFile(layout.manifest_path(gone), "{}");
    writeFile(layout.backup_root() / (id_text(a) + ".json.tmp"), "");
    writeFile(layout.mods_root() / "order.txt.tmp", "");
    writeFile(layout.backup_root() / "game_state.txt.tmp", "plexo-game-state 1\n");
    fs::rename(layout.order_file(), layout.mods_root() / "order.txt.previous");
    writeFile(layout.mods_root() / "order.txt.previous", id_text(gone) + "\n" + id_text(a) + "\n");

    const RecoveryReport report = recover_store(P, G);
    EXPECT_TRUE(report.ok()) << report.failure_message();
    EXPECT_FALSE(fs::exists(layout.enabled_marker(gone)));
    EXPECT_FALSE(fs::exists(layout.manifest_path(gone)));
    EXPECT_EQ(store.order_text(), id_text(a) + "\n");
    EXPECT_EQ(leftovers(P), std::vector<std::string>{});
    EXPECT_EQ(next_mod_id(layout.mod_root(), layout.backup_root()), a + 1);
    const std::uint64_t b = store.install({{"m/new.bytes", "B"}});
    EXPECT_FALSE(is_enabled(P, b)) << "a new mod never inherits a leftover marker";
}

TEST(StoreRecovery, TemporaryNamePatterns) {
    for (const char* name : {"x.modapply.tmp", ".modreplace.1.0.tmp", ".modreplace.123.456.tmp"})
        EXPECT_TRUE(is_game_temporary_name(name)) << name;
    for (const char* name : {".modapply.tmp", "x.modapply.tmp.bak", ".modreplace..0.tmp", ".modreplace.1..tmp",
                             ".modreplace.1.tmp", ".modreplace.a.1.tmp", "modreplace.1.2.tmp", "x.tmp"})
        EXPECT_FALSE(is_game_temporary_name(name)) << name;
}

}  // namespace
