/*
 * Tests upgrade_legacy_store, which converts a mod store from the older layout to the current one.
 * In the older layout each mod keeps private copies of original game files under backup/<id>/0000.
 * The upgrade writes a backup/<id>.json manifest and an enabled marker for each legacy mod, and
 * copies the originals into the shared backup/files/0000 tree while keeping the legacy folders.
 * Any contradiction raises InstallError code 4 and must leave the whole program tree unchanged,
 * which the tests check with snapshotTree and treeDiff. The same upgrade runs before every
 * install, and the file also covers the files_equal and write_new_file helpers.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "mods/install_error.h"
#include "mods/legacy_upgrade.h"
#include "tests/mods/error_text.h"
#include "tests/mods/install_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::mods;
using namespace plexo::testing;

// "" when the upgrade succeeds, else "<code>:<message>" or "(other) <text>".
std::string upgrade(const fs::path& program) {
    return install_error_of([&] { upgrade_legacy_store(program); });
}

// The layout is: mods/mod/<id> holds mod data, mods/backup holds manifests and legacy copies,
// backup/files/0000 is the shared copy tree, and mods/enabled holds the markers.
class LegacyUpgrade : public ::testing::Test {
protected:
    TempDir dir;
    fs::path program = dir / "P";
    fs::path mods = program / "mods";
    fs::path backup = mods / "backup";
    fs::path shared = backup / "files/0000";

    void SetUp() override {
        fs::create_directories(mods / "mod");
        fs::create_directories(shared);
        fs::create_directories(mods / "enabled");
        writeFile(program / ".plexo.lock", "");  // the store's lock file, which the first locked call creates
    }

    // A mod of the older layout: its folder, and its private copies of the game's files.
    void legacy_mod(int id, const std::map<std::string, std::string>& originals) {
        // Every legacy mod gets the same placeholder data file, so mods differ only in their
        // originals.
        writeFile(mods / "mod" / std::to_string(id) / "0000/3a/placeholder", "mod data");
        for (const auto& [path, content] : originals) writeFile(backup / std::to_string(id) / "0000" / path, content);
    }
};

TEST_F(LegacyUpgrade, NothingToDoChangesNothing) {
    // A current-layout mod: manifest, no private copies.
    writeFile(mods / "mod/1/0000/3a/x", "m");
    // A manifest with no backup/1 folder is already in the current layout, so nothing counts as
    // legacy.
    writeFile(backup / "1.json", "{\"id\": 1, \"files\": [\"3a/x\"]}");
    const auto before = snapshotTree(program);
    EXPECT_EQ(upgrade(program), "");
    // Identical snapshots show that nothing was written, not even a rewritten manifest.
    EXPECT_EQ(snapshotTree(program), before);

    // Without a store at all there is nothing to look at.
    EXPECT_EQ(upgrade(dir / "elsewhere"), "");
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

TEST_F(LegacyUpgrade, WritesMissingManifestMarkerAndSharedCopies) {
    legacy_mod(5, {{"3a/x.bin", "original x"}, {"2d/deep/y.bin", "original y"}});
    // Same content under an upper-case spelling. The shared tree afterwards holds a single
    // "3a/x.bin", so paths are compared case-insensitively and equal copies merge.
    legacy_mod(7, {{"3A/X.bin", "original x"}});  // the same game file under another letter case
    writeFile(mods / "enabled/7", "7\n");
    EXPECT_EQ(upgrade(program), "");

    // Manifests use two-space indentation, one path per line and a trailing newline, and list
    // paths sorted, so "2d/deep/y.bin" comes before "3a/x.bin". Mod 7's manifest keeps its own
    // "3A/X.bin" spelling.
    EXPECT_EQ(readFile(backup / "5.json"),
              "{\n  \"id\": 5,\n  \"files\": [\n    \"2d/deep/y.bin\",\n    \"3a/x.bin\"\n  ]\n}\n");
    EXPECT_EQ(readFile(backup / "7.json"), "{\n  \"id\": 7,\n  \"files\": [\n    \"3A/X.bin\"\n  ]\n}\n");
    // Mod 5 had no marker and gets "5\n". Mod 7's existing marker is left as it was.
    EXPECT_EQ(readFile(mods / "enabled/5"), "5\n");
    EXPECT_EQ(readFile(mods / "enabled/7"), "7\n");
    EXPECT_EQ(snapshotTree(shared), (std::map<std::string, std::string>{{"2d", "dir"},
                                                                 {"2d/deep", "dir"},
                                                                 {"2d/deep/y.bin", "file:original y"},
                                                                 {"3a", "dir"},
                                                                 {"3a/x.bin", "file:original x"}}));
    // A successful run leaves no .legacy-migration entry behind in backup.
    EXPECT_FALSE(fs::exists(backup / ".legacy-migration"));
    EXPECT_TRUE(fs::exists(backup / "5/0000/3a/x.bin")) << "the legacy folders stay";

    // A second run finds everything shared and equal.
    const auto after = snapshotTree(program);
    EXPECT_EQ(upgrade(program), "");
    EXPECT_EQ(snapshotTree(program), after);

    // The listing later rewrites a manifest in the current format; the mod stays accepted.
    writeFile(backup / "5.json",
              "{\n  \"id\": 5,\n  \"files\": [\n    \"2d/deep/y.bin\",\n    \"3a/x.bin\"\n  ],\n"
              "  \"created_files\": [\n  ],\n  \"created_directories\": [\n  ],\n  \"size_bytes\": 42\n}\n");
    EXPECT_EQ(upgrade(program), "");
}

// Each case sets up one contradiction and expects both its message and an empty treeDiff, so a
// refusal must leave no partial writes.
TEST_F(LegacyUpgrade, RefusesContradictionsAndLeavesEverythingAsItWas) {
    struct Case {
        const char* label;
        std::function<void()> setup;
        const char* expected;
    };
    const Case cases[] = {
        {"two legacy copies differ",
         [&] {
             legacy_mod(5, {{"3a/a.bin", "one"}, {"3a/b.bin", "b"}});
             // a.bin and A.bin share a key but differ in content. Mod 5 also has b.bin, which
             // would otherwise be copied, and the empty diff proves it was not.
             legacy_mod(6, {{"3a/A.bin", "two"}});
         },
         "4:旧版 Mod 的原始备份互相冲突"},
        {"legacy copy differs from the shared one",
         [&] {
             writeFile(shared / "3a/x.bin", "shared original");
             // 2d/new.bin has no shared copy yet, so it shows that even new copies are not written
             // when another file conflicts.
             legacy_mod(5, {{"2d/new.bin", "n"}, {"3a/x.bin", "other"}});
         },
         "4:旧版原始备份与共享备份冲突"},
        {"manifest lists a copy deleted by hand",
         [&] {
             legacy_mod(5, {{"3a/a.bin", "a"}});
             // The manifest lists b.bin, which has no matching file in backup/5.
             writeFile(backup / "5.json", legacy_manifest_text(5, {"3a/a.bin", "3a/b.bin"}));
         },
         "4:旧版 Mod 清单与原始备份不一致"},
        {"current-format manifest with other files",
         [&] {
             legacy_mod(5, {{"3a/a.bin", "a"}});
             // A current-format manifest whose files list differs from the legacy copies is
             // refused just like a legacy one.
             writeFile(backup / "5.json", "{\"id\": 5, \"files\": [\"3a/b.bin\"], \"size_bytes\": 1}");
         },
         "4:旧版 Mod 清单与原始备份不一致"},
        {"backup without mod", [&] { fs::create_directories(backup / "9/0000"); }, "4:旧版 Mod 备份缺少对应的 Mod 数据：9"},
        {"backup entry is a file",
         [&] {
             writeFile(mods / "mod/9/x", "");
             // backup/9 is a plain file where a per-mod backup folder is expected.
             writeFile(backup / "9", "");
         },
         "4:旧版 Mod 备份路径不安全"},
        {"no originals", [&] { fs::create_directories(mods / "mod/5"); }, "4:旧版 Mod 缺少安全的原始备份"},
        {"empty originals",
         [&] {
             fs::create_directories(mods / "mod/5");
             // A folder tree with no files counts as invalid originals, not as "no originals".
             fs::create_directories(backup / "5/0000/3a");
         },
         "4:旧版 Mod 原始备份无效"},
        {"link among originals",
         [&] {
             legacy_mod(5, {{"3a/a.bin", "a"}});
             // The link points outside the store.
             fs::create_symlink("/etc/hostname", backup / "5/0000/3a/link");
         },
         "4:旧版 Mod 备份包含不安全路径"},
        {"marker is a folder",
         [&] {
             legacy_mod(5, {{"3a/a.bin", "a"}});
             // The mod's enabled marker is a directory instead of a file.
             fs::create_directories(mods / "enabled/5");
         },
         "4:旧版 Mod 启用标记不安全"},
        {"a later manifest cannot be written",
         [&] {
             legacy_mod(5, {{"3a/a.bin", "a"}});
             legacy_mod(6, {{"3a/b/c.bin", "c"}});
             // A directory at 6.json.tmp blocks writing mod 6's manifest through its temporary
             // name. Mod 5's manifest is handled first, and the empty diff shows it does not
             // survive the failure.
             fs::create_directories(backup / "6.json.tmp");
         },
         "4:无法写入旧版 Mod 迁移数据"},
    };
    for (const Case& c : cases) {
        // The fixture's SetUp runs once per TEST_F, so each case deletes the program tree and
        // calls SetUp again to start clean.
        fs::remove_all(program);
        SetUp();
        c.setup();
        const auto before = snapshotTree(program);
        EXPECT_EQ(upgrade(program), c.expected) << c.label;
        // treeDiff returns "" only when the two snapshots match.
        EXPECT_EQ(treeDiff(before, snapshotTree(program)), "") << c.label;
    }
}

// Legacy mod 3's backup matches the game file. Installing a new mod therefore first upgrades mod 3
// (manifest, marker, shared copy), and the new mod receives the next id, 4.
TEST_F(LegacyUpgrade, RunsBeforeEveryInstall) {
    InstallFixture f(dir / "store");
    f.game_file("3a/x.bin", "game x");
    writeFile(f.store() / "mod/3/0000/3a/x.bin", "legacy mod");
    writeFile(f.store() / "backup/3/0000/3a/x.bin", "game x");
    const InstallResult r =
        f.install(f.zip("a.zip", {zipFile("0000/3a/x.bin", "new mod"), zipFile("mod.json", R"({"name":"a","txt":""})")}));
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.id, 4u);
    EXPECT_TRUE(fs::exists(f.store() / "backup/3.json"));
    EXPECT_EQ(readFile(f.store() / "enabled/3"), "3\n");
    EXPECT_EQ(readFile(f.shared_root() / "3a/x.bin"), "game x");

    // A contradiction stops the install with the upgrade's message.
    writeFile(f.shared_root() / "3a/z.bin", "game z");
    writeFile(f.store() / "mod/8/0000/3a/z.bin", "legacy mod");
    writeFile(f.store() / "backup/8/0000/3a/z.bin", "something else");
    const InstallResult refused =
        f.install(f.zip("b.zip", {zipFile("0000/3a/x.bin", "m"), zipFile("mod.json", R"({"name":"b","txt":""})")}));
    EXPECT_EQ(std::to_string(refused.code) + ":" + refused.message, "4:旧版原始备份与共享备份冲突");
}

// Files c and a have the same length and differ only at byte 12345. Files d and a differ only by
// one extra byte. A missing file returns false rather than throwing.
TEST(FilesEqual, ComparesSizeAndContent) {
    TempDir dir;
    writeFile(dir / "a", std::string(20000, 'x'));
    writeFile(dir / "b", std::string(20000, 'x'));
    std::string c(20000, 'x');
    c[12345] = 'y';
    writeFile(dir / "c", c);
    writeFile(dir / "d", std::string(20001, 'x'));
    EXPECT_TRUE(files_equal(dir / "a", dir / "b"));
    EXPECT_FALSE(files_equal(dir / "a", dir / "c"));
    EXPECT_FALSE(files_equal(dir / "a", dir / "d"));
    EXPECT_FALSE(files_equal(dir / "a", dir / "missing"));
}

// The first write leaves no f.tmp behind. The second write to an existing target throws and keeps
// the old content.
TEST(WriteNewFile, RefusesExistingTargets) {
    TempDir dir;
    write_new_file(dir / "f", "text");
    EXPECT_EQ(readFile(dir / "f"), "text");
    EXPECT_FALSE(fs::exists(dir / "f.tmp"));
    try {
        write_new_file(dir / "f", "other");
        FAIL() << "overwrote an existing file";
    } catch (const InstallError& e) {
        EXPECT_STREQ(e.what(), "迁移目标已存在");
    }
    EXPECT_EQ(readFile(dir / "f"), "text");
}

}  // namespace
