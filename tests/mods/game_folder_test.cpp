// Game files changed outside Plexo: the decision table of the check, the record's format, and whole
// scenes on a fake game folder with real installs — a Steam update (a new file renamed over the old
// one), a Steam verify (originals put back), a deleted file, a file the game created where only a mod
// did, a leftover of another mod — each checked, repaired, and met by the activation transactions.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "mods/backup_manifest.h"
#include "mods/game_folder_check.h"
#include "mods/game_folder_repair.h"
#include "mods/game_state_record.h"
#include "mods/mod_actions.h"
#include "mods/store_layout.h"
#include "tests/mods/activation_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::mods;
using plexo::testing::ActivationFixture;
using plexo::testing::readFile;
using plexo::testing::writeFile;

// ---- the decision ---------------------------------------------------------------------------------

TEST(GameFileClassify, AsksForOneComparisonAtATimeAndDecides) {
    using E = ExpectedSource;
    using P = Presence;
    using R = RecordMatch;
    using C = Comparison;
    using S = GameFileState;
    // Shorthand for a comparison not yet made.
    constexpr C U = C::Unknown;
    // facts are, in order, what the file should be, whether it is present, how the record's stamp
    // compares, then the comparisons with the expected file, the backup and the other mods,
    // matching the three probes.
    const struct {
        const char* name;
        GameFileFacts facts;
        Probe probe;
        S state;  // when probe is None
    } cases[] = {
        {"record vouches for the file", {E::ModFile, P::Regular, R::Matches, U, U, U}, Probe::None, S::AsExpected},
        {"no record: compare with the mod", {E::ModFile, P::Regular, R::NoEntry, U, U, U}, Probe::ExpectedFile, S::AsExpected},
        {"stat differs: compare", {E::ModFile, P::Regular, R::Differs, U, U, U}, Probe::ExpectedFile, S::AsExpected},
        {"content equals the mod", {E::ModFile, P::Regular, R::Differs, C::Same, U, U}, Probe::None, S::AsExpected},
        {"differs from the mod: backup next", {E::ModFile, P::Regular, R::Differs, C::Different, U, U}, Probe::Backup, S::AsExpected},
        {"a verify put the original back", {E::ModFile, P::Regular, R::Differs, C::Different, C::Same, U}, Probe::None, S::ModMissing},
        {"neither: other mods next", {E::ModFile, P::Regular, R::Differs, C::Different, C::Different, U}, Probe::OtherMods, S::AsExpected},
        {"another mod's version", {E::ModFile, P::Regular, R::Differs, C::Different, C::Different, C::Same}, Probe::None, S::OtherModFile},
        {"a new original", {E::ModFile, P::Regular, R::Differs, C::Different, C::Different, C::Different}, Probe::None, S::UpdatedByGame},
        {"mod file over no backup", {E::ModFile, P::Regular, R::NoEntry, C::Different, C::SourceMissing, C::Different}, Probe::None, S::CreatedByGame},
        {"original expected, differs", {E::Backup, P::Regular, R::Differs, C::Different, U, C::Different}, Probe::None, S::UpdatedByGame},
        {"original expected, a mod's file", {E::Backup, P::Regular, R::Differs, C::Different, U, C::Same}, Probe::None, S::OtherModFile},
        {"original expected, backup lost", {E::Backup, P::Regular, R::NoEntry, C::SourceMissing, U, C::Different}, Probe::None, S::CreatedByGame},
        {"missing", {E::ModFile, P::Missing, R::Differs, U, U, U}, Probe::None, S::Missing},
        {"missing original", {E::Backup, P::Missing, R::NoEntry, U, U, U}, Probe::None, S::Missing},
        {"must not exist, does not", {E::Absent, P::Missing, R::NoEntry, U, U, U}, Probe::None, S::AsExpected},
        {"must not exist, exists", {E::Absent, P::Regular, R::NoEntry, U, U, U}, Probe::OtherMods, S::AsExpected},
        {"must not exist, the game's", {E::Absent, P::Regular, R::NoEntry, U, U, C::Different}, Probe::None, S::CreatedByGame},
        {"must not exist, a mod's leftover", {E::Absent, P::Regular, R::NoEntry, U, U, C::Same}, Probe::None, S::OtherModFile},
        {"a folder in the way", {E::ModFile, P::Unusable, R::NoEntry, U, U, U}, Probe::None, S::Unreadable},
    };
    // classify names the next comparison it needs, and each case fills in one more result until
    // the probe is None. Trace: a present mod file whose stamp differs gets ExpectedFile;
    // Different gets Backup; Different gets OtherMods; Different again settles UpdatedByGame.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Verdict verdict = classify(c.facts);
        EXPECT_EQ(verdict.probe, c.probe);
        if (c.probe == Probe::None) {
            EXPECT_EQ(verdict.state, c.state);
        }
    }
}

// ---- the record -----------------------------------------------------------------------------------

TEST(GameStateRecord, TextRoundTripsAndBrokenPartsAreIgnored) {
    // Each entry maps a key to the path as spelled and a stamp of four numbers.
    GameStateRecord record;
    record["a/b.bytes"] = {"a/b.bytes", {65536, 1765632000123456789, 2049, 1835017}};
    record["old/x y.bytes"] = {"Old/x y.bytes", {0, -5, 1, 2}};
    // A path containing a newline cannot be written as one line, so it is left out of the text.
    record["bad\nname"] = {"bad\nname", {1, 1, 1, 1}};
    const std::string text = game_state_record_text(record);
    // The text is a version header then one line per entry, the four stamp numbers before the
    // spelled path; a space inside the path survives because the path takes the rest of the line.
    EXPECT_EQ(text,
              "plexo-game-state 1\n"
              "65536 1765632000123456789 2049 1835017 a/b.bytes\n"
              "0 -5 1 2 Old/x y.bytes\n");
    record.erase("bad\nname");
    // Parsing derives each key from the spelled path, which turns Old/x y.bytes back into the
    // lowercase key set above.
    EXPECT_EQ(parse_game_state_record(text), record);

    EXPECT_TRUE(parse_game_state_record("plexo-game-state 2\n1 1 1 1 a\n").empty()) << "an unknown version";
    EXPECT_TRUE(parse_game_state_record("").empty());
    // Line by line: three numbers are too few, x is not a number, ../up leaves the folder and an
    // empty path names nothing, so all four are dropped; ok/file is kept, and so is the last line
    // although no newline ends it.
    const GameStateRecord partial = parse_game_state_record(
        "plexo-game-state 1\n1 2 3\nx 1 1 1 a\n1 1 1 1 ../up\n1 1 1 1 \n7 8 9 10 ok/file\n1 2 3 4 truncated");
    ASSERT_EQ(partial.size(), 2u);
    EXPECT_EQ(partial.at("ok/file").stamp, (FileStamp{7, 8, 9, 10}));
    EXPECT_EQ(partial.at("truncated").rel, "truncated");
}

// ---- scenes ---------------------------------------------------------------------------------------

// Steam's way of updating a file: the new version written beside it, then renamed over it.
void steam_writes(const fs::path& file, const std::string& content) {
    // Writing beside the file and renaming over it gives the game file a new inode, as an update
    // by download does.
    const fs::path temporary = file.parent_path() / (file.filename().string() + ".steam-download");
    writeFile(temporary, content);
    fs::rename(temporary, file);
}

// Two mods sharing a/shared.bytes (A above B); A also replaces a/one.bytes, B creates new/made.bytes.
struct Scene {
    // Both mods are on after construction, A above B, so a/shared.bytes holds A's content and B's
    // created file exists.
    ActivationFixture store;
    std::uint64_t a = 0;
    std::uint64_t b = 0;

    Scene() {
        store.game_file("a/shared.bytes", "game shared v1");
        store.game_file("a/one.bytes", "game one v1");
        store.game_file("c/untouched.bytes", "never managed");
        a = store.install({{"a/shared.bytes", "A shared"}, {"a/one.bytes", "A one"}});
        b = store.install({{"a/shared.bytes", "B shared"}, {"new/made.bytes", "B made"}});
        expect_ok(enable(a));
        expect_ok(enable(b));
    }

    const fs::path& P() const { return store.program_dir(); }
    fs::path game(const std::string& rel) const { return store.game_0000() / rel; }
    // Reads the shared backup of a game file, the copy restored when no enabled mod supplies it.
    std::string backup(const std::string& rel) const { return readFile(StoreLayout{P()}.shared_root() / rel); }
    bool has_backup(const std::string& rel) const { return fs::exists(StoreLayout{P()}.shared_root() / rel); }

    ModActionResult enable(std::uint64_t id) { return set_enabled(P(), store.game_dir(), id, Activation::Enable); }
    ModActionResult disable(std::uint64_t id) { return set_enabled(P(), store.game_dir(), id, Activation::Disable); }
    GameFolderReport check() const { return check_game_folder(P(), store.game_dir()); }
    ModActionResult repair() { return repair_game_folder(P(), store.game_dir()); }

    static void expect_ok(const ModActionResult& result) { EXPECT_TRUE(result.ok) << result.message; }
};

// The differences of a report as "path state" lines.
std::vector<std::string> differences(const GameFolderReport& report) {
    EXPECT_TRUE(report.ok) << report.message;
    std::vector<std::string> lines;
    for (const GameFileFinding& f : report.differences)
        lines.push_back(f.rel.string() + " " + std::string(state_key(f.state)));
    return lines;
}

using Lines = std::vector<std::string>;

TEST(GameFolder, AfterTransactionsTheCheckReadsNothing) {
    Scene scene;
    const GameFolderReport report = scene.check();
    ASSERT_TRUE(report.consistent()) << report.message;
    // Three managed files: a/shared.bytes, a/one.bytes and new/made.bytes; c/untouched.bytes
    // belongs to no mod and is not checked.
    EXPECT_EQ(report.checked, 3u);
    EXPECT_EQ(report.read_by_content, 0u) << "every file is vouched for by the record";
    EXPECT_EQ(report.count(GameFileState::AsExpected), 3u);
    EXPECT_EQ(report.message, "游戏文件均与 Mod 状态一致（3 个文件）");
    // The record file starts with the version 1 header.
    EXPECT_EQ(readFile(StoreLayout{scene.P()}.game_state_record()).rfind("plexo-game-state 1\n", 0), 0u);

    // A store from before the record: everything is read once, and found as it should be.
    fs::remove(StoreLayout{scene.P()}.game_state_record());
    const GameFolderReport unknown = scene.check();
    EXPECT_TRUE(unknown.consistent()) << unknown.message;
    EXPECT_EQ(unknown.read_by_content, 3u);
    Scene::expect_ok(scene.repair());
    EXPECT_EQ(scene.check().read_by_content, 0u) << "the repair recorded what it found";
}

TEST(GameFolder, SteamUpdateIsKeptAsTheNewOriginal) {
    // (a) an update rewrites a file only A replaces; disabling A leaves the new original, not the backup.
    {
        Scene scene;
        // a/one.bytes is replaced by A alone, so disabling A must keep v2 rather than the v1
        // backup.
        steam_writes(scene.game("a/one.bytes"), "game one v2");
        const ModActionResult disabled = scene.disable(scene.a);
        EXPECT_TRUE(disabled.ok) << disabled.message;
        // The disable also repairs the one file changed outside and reports it as a game update
        // with a refreshed backup.
        EXPECT_EQ(disabled.message,
                  "Mod 已关闭（另有 1 个游戏文件在 Plexo 之外被更改，已一并修复；其中 1 个为游戏更新后的新版本，已更新备份）");
        EXPECT_EQ(readFile(scene.game("a/one.bytes")), "game one v2");
        EXPECT_EQ(scene.backup("a/one.bytes"), "game one v2");
        EXPECT_EQ(readFile(scene.game("a/shared.bytes")), "B shared");
        EXPECT_TRUE(scene.check().consistent());
        // The folder used to refresh backups is gone once the transaction ends.
        EXPECT_FALSE(fs::exists(StoreLayout{scene.P()}.backup_refresh_dir()));
    }
    // (b) the check names it; (c) a repair puts the mod back on top and keeps the new original, which
    // a later disable restores byte for byte.
    Scene scene;
    steam_writes(scene.game("a/shared.bytes"), "game shared v2");
    const GameFolderReport report = scene.check();
    EXPECT_EQ(differences(report), (Lines{"a/shared.bytes updated_by_game"}));
    // The finding names A, the mod expected to supply the file.
    EXPECT_EQ(report.differences.at(0).mod_id, scene.a);
    // Only the file whose stamp changed is read by content.
    EXPECT_EQ(report.read_by_content, 1u);
    EXPECT_EQ(report.message, "检测到游戏文件在 Plexo 之外被更改（可能是游戏更新）：被游戏更新 1 个");

    const ModActionResult repaired = scene.repair();
    EXPECT_TRUE(repaired.ok) << repaired.message;
    EXPECT_EQ(repaired.message, "已修复 1 个游戏文件（其中 1 个为游戏更新后的新版本，已更新备份）");
    EXPECT_EQ(readFile(scene.game("a/shared.bytes")), "A shared");
    // The repair put A back on top but kept the v2 it found as the new backup.
    EXPECT_EQ(scene.backup("a/shared.bytes"), "game shared v2");
    EXPECT_TRUE(scene.check().consistent());
    // A second repair finds nothing to do.
    EXPECT_EQ(scene.repair().message, "游戏文件均正常，无需修复");

    Scene::expect_ok(scene.disable(scene.a));
    Scene::expect_ok(scene.disable(scene.b));
    // With both off, the updated file returns as v2, the other replaced file as v1, and B's
    // created file is removed.
    EXPECT_EQ(readFile(scene.game("a/shared.bytes")), "game shared v2");
    EXPECT_EQ(readFile(scene.game("a/one.bytes")), "game one v1");
    EXPECT_FALSE(fs::exists(scene.game("new/made.bytes")));
}

TEST(GameFolder, UpdatesMetByReorderAndUninstall) {
    Scene scene;
    steam_writes(scene.game("a/shared.bytes"), "game shared v2");
    // Reordering puts B on top of the updated file and still takes v2 into the backup.
    Scene::expect_ok(save_load_order(scene.P(), scene.store.game_dir(), {scene.b, scene.a}));
    EXPECT_EQ(readFile(scene.game("a/shared.bytes")), "B shared");
    EXPECT_EQ(scene.backup("a/shared.bytes"), "game shared v2");

    // An in-place write keeps the inode; the modification time gives it away.
    {
        // Writing in place through a file descriptor keeps the inode; only the modification time
        // differs from the record.
        const int fd = ::open(scene.game("a/one.bytes").c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "game one v3", 11), 11);
        ::close(fd);
    }
    Scene::expect_ok(uninstall(scene.P(), scene.store.game_dir(), scene.a));
    // Uninstalling A keeps the in-place v3 as the original instead of writing back v1.
    EXPECT_EQ(readFile(scene.game("a/one.bytes")), "game one v3");
    Scene::expect_ok(uninstall(scene.P(), scene.store.game_dir(), scene.b));
    EXPECT_EQ(readFile(scene.game("a/shared.bytes")), "game shared v2");
    EXPECT_FALSE(fs::exists(scene.game("new/made.bytes")));
    // The unmanaged file was never touched.
    EXPECT_EQ(readFile(scene.game("c/untouched.bytes")), "never managed");
}

TEST(GameFolder, VerifiedGameIsReportedAndRepaired) {
    Scene scene;
    // Steam's verify: every replaced file back to the original; the file only a mod created stays.
    steam_writes(scene.game("a/shared.bytes"), "game shared v1");
    steam_writes(scene.game("a/one.bytes"), "game one v1");
    const GameFolderReport report = scene.check();
    // Both replaced files now hold their originals, which the check classes as the mod's file
    // missing.
    EXPECT_EQ(differences(report), (Lines{"a/one.bytes mod_missing", "a/shared.bytes mod_missing"}));
    EXPECT_EQ(report.count(GameFileState::ModMissing), 2u);
    // difference_counts_text gives only the counts part of the message.
    EXPECT_EQ(difference_counts_text(report), "缺少 Mod 文件 2 个");

    const ModActionResult repaired = scene.repair();
    EXPECT_EQ(repaired.message, "已修复 2 个游戏文件");
    EXPECT_EQ(readFile(scene.game("a/shared.bytes")), "A shared");
    EXPECT_EQ(readFile(scene.game("a/one.bytes")), "A one");
    // The backup keeps the original that the verify put back.
    EXPECT_EQ(scene.backup("a/one.bytes"), "game one v1");
    EXPECT_TRUE(scene.check().consistent());
}

TEST(GameFolder, DeletedFileIsReportedAndRestored) {
    Scene scene;
    // Both a replaced file and a created file are deleted.
    fs::remove(scene.game("a/one.bytes"));
    fs::remove(scene.game("new/made.bytes"));
    EXPECT_EQ(differences(scene.check()), (Lines{"a/one.bytes missing", "new/made.bytes missing"}));
    EXPECT_EQ(scene.repair().message, "已修复 2 个游戏文件");
    EXPECT_EQ(readFile(scene.game("a/one.bytes")), "A one");
    EXPECT_EQ(readFile(scene.game("new/made.bytes")), "B made");

    // Disabling a mod whose file is gone writes the original back.
    fs::remove(scene.game("a/one.bytes"));
    // With A's file gone and A disabled, B does not supply a/one.bytes, so the original comes back
    // from the backup.
    Scene::expect_ok(scene.disable(scene.a));
    EXPECT_EQ(readFile(scene.game("a/one.bytes")), "game one v1");
}

TEST(GameFolder, FileTheGameCreatedIsNeverDeleted) {
    // The game now ships new/made.bytes, which only B created: overwritten while B is on …
    {
        Scene scene;
        // While B is on, the game's version replaces B's file and the check reports it.
        steam_writes(scene.game("new/made.bytes"), "game made");
        EXPECT_EQ(differences(scene.check()), (Lines{"new/made.bytes created_by_game"}));
        Scene::expect_ok(scene.disable(scene.b));
        EXPECT_EQ(readFile(scene.game("new/made.bytes")), "game made");
        // Disabling B keeps the game's file and takes it as the backup.
        EXPECT_EQ(scene.backup("new/made.bytes"), "game made");
        const Manifest manifest = read_manifest(StoreLayout{scene.P()}.manifest_path(scene.b), scene.b).manifest;
        EXPECT_TRUE(manifest.created_files.empty()) << "no longer a file only the mod creates";
        EXPECT_TRUE(manifest.created_directories.empty());
        Scene::expect_ok(scene.enable(scene.b));
        EXPECT_EQ(readFile(scene.game("new/made.bytes")), "B made");
        Scene::expect_ok(uninstall(scene.P(), scene.store.game_dir(), scene.b));
        // Uninstalling B brings back the game's file from the backup instead of deleting it.
        EXPECT_EQ(readFile(scene.game("new/made.bytes")), "game made");
    }
    // … or appearing while B is off; the repair takes it in, the next enable puts B's on top.
    Scene scene;
    Scene::expect_ok(scene.disable(scene.b));
    ASSERT_FALSE(fs::exists(scene.game("new/made.bytes")));
    // Written while B is off, where no enabled mod expects a file.
    writeFile(scene.game("new/made.bytes"), "game made");
    EXPECT_EQ(differences(scene.check()), (Lines{"new/made.bytes created_by_game"}));
    // The repair counts it as a new original and backs it up.
    EXPECT_EQ(scene.repair().message, "已修复 1 个游戏文件（其中 1 个为游戏更新后的新版本，已更新备份）");
    EXPECT_EQ(readFile(scene.game("new/made.bytes")), "game made");
    Scene::expect_ok(scene.enable(scene.b));
    // Enabling puts B's file on top, and disabling returns the game's.
    EXPECT_EQ(readFile(scene.game("new/made.bytes")), "B made");
    Scene::expect_ok(scene.disable(scene.b));
    EXPECT_EQ(readFile(scene.game("new/made.bytes")), "game made");
    EXPECT_TRUE(scene.check().consistent());
}

TEST(GameFolder, AnotherModsFileIsNeverTakenForAnOriginal) {
    // What an interrupted transaction can leave: B's version where A's belongs.
    Scene scene;
    steam_writes(scene.game("a/shared.bytes"), "B shared");
    const GameFolderReport report = scene.check();
    EXPECT_EQ(differences(report), (Lines{"a/shared.bytes other_mod_file"}));
    // found_mod_id names the mod whose content was found, B here.
    EXPECT_EQ(report.differences.at(0).found_mod_id, scene.b);
    EXPECT_EQ(scene.repair().message, "已修复 1 个游戏文件");
    EXPECT_EQ(readFile(scene.game("a/shared.bytes")), "A shared");
    // B's content is never taken into the backup; the v1 original stays.
    EXPECT_EQ(scene.backup("a/shared.bytes"), "game shared v1");

    Scene::expect_ok(scene.disable(scene.b));
    // With B off, new/made.bytes should not exist; B's exact content there is a leftover, which
    // the repair deletes without backing it up.
    writeFile(scene.game("new/made.bytes"), "B made");
    EXPECT_EQ(differences(scene.check()), (Lines{"new/made.bytes other_mod_file"}));
    EXPECT_EQ(scene.repair().message, "已修复 1 个游戏文件");
    EXPECT_FALSE(fs::exists(scene.game("new/made.bytes")));
    EXPECT_FALSE(scene.has_backup("new/made.bytes"));
}

TEST(GameFolder, UnreadableFilesAndMissingGameFolderAreReported) {
    Scene scene;
    fs::remove(scene.game("a/one.bytes"));
    // A directory in place of a regular file makes it unreadable.
    fs::create_directory(scene.game("a/one.bytes"));
    const GameFolderReport report = scene.check();
    EXPECT_EQ(differences(report), (Lines{"a/one.bytes unreadable"}));
    const auto game = scene.store.snapshot_game();
    const ModActionResult repaired = scene.repair();
    // The repair refuses the whole folder and changes nothing, and so does disabling A, which
    // supplies the same file.
    EXPECT_FALSE(repaired.ok);
    EXPECT_EQ(repaired.message, "无法检查游戏文件：a/one.bytes：不是普通文件");
    EXPECT_EQ(scene.store.snapshot_game(), game);
    EXPECT_FALSE(scene.disable(scene.a).ok);
    EXPECT_EQ(scene.store.snapshot_game(), game);

    // With 0000 removed, the check fails outright and the repair gives the same message.
    fs::remove_all(scene.store.game_0000());
    const GameFolderReport gone = scene.check();
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.message, "game_user_dir/0000 不存在或不是目录");
    EXPECT_EQ(scene.repair().message, "game_user_dir/0000 不存在或不是目录");
}

}  // namespace
