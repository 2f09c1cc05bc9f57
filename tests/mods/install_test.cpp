/*
 * Runs install_package end to end on real folders and ZIP files built by InstallFixture, and
 * compares each result as "<code>:<message>" through outcome(). Every test starts from a game 0000
 * folder that holds 3a/x.bin and 3a/y.bin. Each test checks what the install wrote: the mod folder
 * mods/mod/<id>, the manifest mods/backup/<id>.json, and shared copies of replaced game files
 * under mods/backup/files/0000. It also checks what the install left alone. Failure cases compare
 * the store or program tree with snapshots taken beforehand, and the fault hook, cleared in
 * TearDown, lets a test look inside a running install at a named point.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "mods/install_fault_hook.h"
#include "mods/install_transaction.h"
#include "mods/json.h"
#include "tests/mods/install_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::mods;
using namespace plexo::testing;
namespace json = plexo::json;

// Manifest used by most packages. Its name overrides any name the user enters, and its txt holds a
// JSON \n escape that the rewritten mod.json keeps as an escape.
const std::string kModJson = R"({"name": "卡图 A", "txt": "第一行\n第二行"})";

// Collects the string elements of the array under key. It dereferences find's result, so the key
// must exist and must hold an array.
std::vector<std::string> strings(const json::Value& manifest, const char* key) {
    std::vector<std::string> out;
    for (const json::Value& v : json::find(manifest, key)->array) out.push_back(v.string);
    return out;
}

// Parses the manifest written for id and throws with the message "bad" when the file is not a JSON
// object.
json::Value manifest_of(const InstallFixture& f, std::uint64_t id) {
    return json::parse_object(readFile(f.program() / "mods/backup" / (std::to_string(id) + ".json")), "bad");
}

using Strings = std::vector<std::string>;

class Install : public ::testing::Test {
protected:
    TempDir dir;
    InstallFixture f{dir.path()};

    // The two game files every test starts with. Tests that replace x.bin rely on "game x" being
    // what the shared backup captures.
    void SetUp() override {
        f.game_file("3a/x.bin", "game x");
        f.game_file("3a/y.bin", "game y");
    }
    // The hook is process-wide, so clearing it here keeps one test's hook from firing in the next
    // test.
    void TearDown() override { set_install_fault_hook(nullptr); }

    // Only mod folders, manifests and the shared backup: no staging or transaction leftovers.
    void expect_no_leftovers() {
        // Staging folders carry ".installing-" in their name, so one left in mods/mod means an
        // install did not finish its cleanup.
        for (const auto& e : fs::directory_iterator(f.store() / "mod"))
            EXPECT_EQ(e.path().filename().string().find(".installing-"), std::string::npos) << e.path();
        // The transaction folder may be absent or empty, but it must hold nothing once an install
        // has ended.
        const fs::path transactions = f.store() / "backup/.transactions";
        EXPECT_TRUE(!fs::exists(transactions) || fs::is_empty(transactions));
    }
};

TEST_F(Install, InstallsAPackageAndRecordsIt) {
    // The package is wrapped in a top-level MyMod/ folder. Its backup/0000 entry is dropped: the
    // mod gets no 0000/3a/y.bin and the manifest lists no y.bin.
    const fs::path zip = f.zip("a.zip", {zipFolder("MyMod/"), zipFile("MyMod/mod.json", kModJson),
                                         zipFile("MyMod/mod.png", "PNG"), zipFile("MyMod/0000/3a/x.bin", "mod x"),
                                         zipFile("MyMod/0000/3a/new.bin", "mod new"),
                                         zipFile("MyMod/0000/newdir/sub/z.bin", "mod z"),
                                         zipFile("MyMod/backup/0000/3a/y.bin", "ignored")});
    std::vector<float> progress;
    // Called directly instead of through the fixture so a progress callback can record every
    // reported fraction.
    const InstallResult r = install_package(zip, f.game(), f.program(), {}, [&](float v) { progress.push_back(v); });
    // ASSERT stops the test on a failed install before the paths in r are read.
    ASSERT_EQ(outcome(r), "0:安装成功");
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.id, 1u);
    EXPECT_EQ(r.name, "卡图 A");
    EXPECT_EQ(r.mod_path, f.store() / "mod/1");
    EXPECT_EQ(r.manifest_path, f.store() / "backup/1.json");

    EXPECT_EQ(readFile(r.mod_path / "0000/3a/x.bin"), "mod x");
    EXPECT_EQ(readFile(r.mod_path / "0000/newdir/sub/z.bin"), "mod z");
    EXPECT_FALSE(fs::exists(r.mod_path / "0000/3a/y.bin"));
    EXPECT_EQ(readFile(r.mod_path / "mod.png"), "PNG");
    EXPECT_EQ(readFile(r.mod_path / "mod.json"), "{\n  \"name\": \"卡图 A\",\n  \"txt\": \"第一行\\n第二行\"\n}\n");
    EXPECT_TRUE(fs::is_regular_file(r.mod_path / "install.json"));

    const json::Value m = manifest_of(f, 1);
    EXPECT_EQ(json::get_uint64(m, "id"), 1u);
    // files lists every file under the mod's 0000 in sorted order. created_files keeps only the
    // files the game lacks, and created_directories keeps the folders the game lacks, with parents
    // before children.
    EXPECT_EQ(strings(m, "files"), (Strings{"3a/new.bin", "3a/x.bin", "newdir/sub/z.bin"}));
    EXPECT_EQ(strings(m, "created_files"), (Strings{"3a/new.bin", "newdir/sub/z.bin"}));
    EXPECT_EQ(strings(m, "created_directories"), (Strings{"newdir", "newdir/sub"}));
    std::uint64_t size = 0;
    // size_bytes must equal the sum of all regular files in the whole mod folder, including
    // mod.json, mod.png and install.json, not just those under 0000.
    for (const auto& e : fs::recursive_directory_iterator(r.mod_path))
        if (e.is_regular_file()) size += e.file_size();
    EXPECT_EQ(json::get_uint64(m, "size_bytes"), size);

    // Only the replaced game file is backed up, and the game is not touched.
    EXPECT_EQ(snapshotTree(f.shared_root()), (std::map<std::string, std::string>{{"3a", "dir"}, {"3a/x.bin", "file:game x"}}));
    // The install only stages files: the game keeps its own x.bin and gains no newdir.
    EXPECT_EQ(readFile(f.game_0000() / "3a/x.bin"), "game x");
    EXPECT_FALSE(fs::exists(f.game_0000() / "newdir"));
    expect_no_leftovers();

    ASSERT_FALSE(progress.empty());
    // Progress starts at 0.02, ends at exactly 1.0 and never goes backwards.
    EXPECT_FLOAT_EQ(progress.front(), 0.02f);
    EXPECT_FLOAT_EQ(progress.back(), 1.0f);
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1], progress[i]);
}

TEST_F(Install, SecondInstallReusesTheSharedBackup) {
    const fs::path zip = f.zip("a.zip", {zipFile("0000/3a/x.bin", "mod x"), zipFile("mod.json", kModJson)});
    ASSERT_EQ(outcome(f.install(zip)), "0:安装成功");
    // Taken after the first install, which has already copied "game x" into the shared backup.
    const auto shared_before = snapshotTree(f.shared_root());

    // Counts what the transaction folder holds once the backups are copied.
    static fs::path transactions;
    static int copied_files;
    transactions = f.store() / "backup/.transactions";
    copied_files = -1;
    // At "backups-copied", every regular file under the transaction folder is a backup this
    // install copied.
    set_install_fault_hook([](std::string_view point) {
        if (point != "backups-copied") return;
        copied_files = 0;
        for (const auto& e : fs::recursive_directory_iterator(transactions))
            if (e.is_regular_file()) ++copied_files;
    });
    const InstallResult second = f.install(zip);
    ASSERT_EQ(outcome(second), "0:安装成功");
    EXPECT_EQ(second.id, 2u);
    // x.bin already has a shared copy, so nothing is copied and the shared tree stays the same.
    // The game has x.bin, so nothing is recorded as created either.
    EXPECT_EQ(copied_files, 0) << "the second install copies no backups";
    EXPECT_EQ(snapshotTree(f.shared_root()), shared_before);
    EXPECT_EQ(strings(manifest_of(f, 2), "created_files"), Strings{});
}

TEST_F(Install, FilesAddedByInstalledModsAreNotTheGames) {
    const fs::path first = f.zip("a.zip", {zipFile("0000/3a/x.bin", "a x"), zipFile("0000/newdir/n.bin", "a n"),
                                           zipFile("mod.json", kModJson)});
    ASSERT_EQ(outcome(f.install(first)), "0:安装成功");
    // As if the first mod had been applied: its added file and folder now exist in the game.
    f.game_file("newdir/n.bin", "a n");

    const fs::path second = f.zip("b.zip", {zipFile("0000/newdir/n.bin", "b n"), zipFile("0000/3a/y.bin", "b y"),
                                            zipFile("mod.json", kModJson)});
    const InstallResult r = f.install(second);
    ASSERT_EQ(outcome(r), "0:安装成功");
    const json::Value m = manifest_of(f, r.id);
    // Because the first mod created newdir/n.bin, the second install also records it as created
    // instead of treating it as a game file, so it gets no shared copy. y.bin is a real game file
    // and is backed up with its game content.
    EXPECT_EQ(strings(m, "created_files"), Strings{"newdir/n.bin"});
    EXPECT_EQ(strings(m, "created_directories"), Strings{"newdir"});
    EXPECT_FALSE(fs::exists(f.shared_root() / "newdir")) << "a file a mod added is never backed up";
    EXPECT_EQ(readFile(f.shared_root() / "3a/y.bin"), "game y");
}

// Each block breaks one precondition, checks the refusal, then restores the layout so the next
// block differs only in its own condition.
TEST_F(Install, RefusesUnsafeOrInvalidTargets) {
    const std::vector<ZipEntryInput> replaces_3a_x = {zipFile("0000/3a/x.bin", "m"), zipFile("mod.json", kModJson)};
    const fs::path zip = f.zip("a.zip", replaces_3a_x);

    // A link on the way into the game folder.
    fs::rename(f.game_0000() / "3a", dir / "real-3a");
    fs::create_directory_symlink(dir / "real-3a", f.game_0000() / "3a");
    // A symlinked 3a on the game path is refused even though its target holds the real files.
    EXPECT_EQ(outcome(f.install(zip)), "4:游戏目标路径不安全");
    fs::remove(f.game_0000() / "3a");
    fs::rename(dir / "real-3a", f.game_0000() / "3a");

    // The target is a folder.
    fs::rename(f.game_0000() / "3a/x.bin", dir / "x.bin");
    fs::create_directory(f.game_0000() / "3a/x.bin");
    EXPECT_EQ(outcome(f.install(zip)), "4:游戏目标路径不是普通文件");
    fs::remove(f.game_0000() / "3a/x.bin");

    // A shared copy exists while the game lacks the file.
    writeFile(f.shared_root() / "3a/x.bin", "old");
    // A shared copy of a file the game lacks is refused with code 2 and the relative path.
    EXPECT_EQ(outcome(f.install(zip)), "2:游戏中不存在对应文件：3a/x.bin");
    fs::remove_all(f.shared_root() / "3a");
    fs::rename(dir / "x.bin", f.game_0000() / "3a/x.bin");

    // A link inside the shared backup.
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(f.shared_root());
    fs::create_directory_symlink(dir / "elsewhere", f.shared_root() / "3a");
    EXPECT_EQ(outcome(f.install(zip)), "4:共享备份路径不安全");
    // The link's target folder stays empty, so nothing was written through the link.
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    fs::remove(f.shared_root() / "3a");

    // The store reached through a link.
    fs::rename(f.store(), dir / "real-mods");
    fs::create_directory_symlink(dir / "real-mods", f.store());
    const auto through_link_before = snapshotTree(dir / "real-mods");
    // A store reached through a link is refused, and the folder it points to stays exactly as it
    // was.
    EXPECT_EQ(outcome(f.install(zip)), "4:mods 目录不安全");
    EXPECT_EQ(snapshotTree(dir / "real-mods"), through_link_before);
    fs::remove(f.store());

    // A missing 0000 and a 0000 that is a symlink to a directory are both refused with the same
    // message.
    fs::remove_all(f.game_0000());
    EXPECT_EQ(outcome(f.install(zip)), "4:game_user_dir/0000 不存在或不是目录");
    fs::create_directory_symlink(dir.path(), f.game_0000());
    EXPECT_EQ(outcome(f.install(zip)), "4:game_user_dir/0000 不存在或不是目录");

    // Nothing was installed by any of these.
    EXPECT_FALSE(fs::exists(f.store() / "mod/1"));
    EXPECT_FALSE(fs::exists(f.store() / "backup/1.json"));
}

TEST_F(Install, NameAndImageRules) {
    const fs::path bare = f.zip("bare.zip", {zipFile("0000/3a/x.bin", "m"), zipFile("mod.gif", "GIF")});
    // With no mod.json and no completion, the install asks for information instead of choosing a
    // name.
    EXPECT_EQ(outcome(f.install(bare)), "4:Mod 包需要补全信息后才能安装");
    // A name made only of whitespace counts as empty. So does a completion whose has_name is
    // false, even if it carries a name.
    EXPECT_EQ(outcome(f.install(bare, named(" \t "))), "4:Mod 名称不能为空");
    InstallCompletion no_name = named("x");
    no_name.has_name = false;
    EXPECT_EQ(outcome(f.install(bare, no_name)), "4:Mod 名称不能为空");

    InstallCompletion bmp = named("n");
    writeFile(dir / "pic.bmp", "BMP");
    bmp.image = dir / "pic.bmp";
    // A .bmp image is refused for its format, and an image path that does not exist is refused
    // separately. Neither case installs anything.
    EXPECT_EQ(outcome(f.install(bare, bmp)), "4:不支持所选图片格式");
    InstallCompletion missing = named("n");
    missing.image = dir / "nothing.png";
    EXPECT_EQ(outcome(f.install(bare, missing)), "4:所选图片不存在或不是普通文件");
    EXPECT_FALSE(fs::exists(f.store() / "mod/1"));

    // A name with other characters keeps its surrounding spaces. The upper-case .PNG is accepted
    // and stored as mod.png, and the chosen image replaces the package's own mod.gif.
    InstallCompletion upper = named(" 带空格 ", "说明");
    writeFile(dir / "PIC.PNG", "USER PNG");
    upper.image = dir / "PIC.PNG";
    InstallResult r = f.install(bare, upper);
    ASSERT_EQ(outcome(r), "0:安装成功");
    EXPECT_EQ(r.name, " 带空格 ");
    EXPECT_EQ(readFile(r.mod_path / "mod.png"), "USER PNG");
    EXPECT_FALSE(fs::exists(r.mod_path / "mod.gif"));
    EXPECT_EQ(readFile(r.mod_path / "mod.json"), "{\n  \"name\": \" 带空格 \",\n  \"txt\": \"说明\"\n}\n");

    InstallCompletion no_image = named("n");
    // no_image drops the package's mod.gif as well.
    no_image.no_image = true;
    r = f.install(bare, no_image);
    ASSERT_EQ(outcome(r), "0:安装成功");
    EXPECT_FALSE(fs::exists(r.mod_path / "mod.gif"));

    // With no image chosen and no_image false, the package's own mod.gif is kept.
    r = f.install(bare, named("n"));
    ASSERT_EQ(outcome(r), "0:安装成功");
    EXPECT_EQ(readFile(r.mod_path / "mod.gif"), "GIF");

    // mod.json wins over what the user entered.
    const fs::path full = f.zip("full.zip", {zipFile("0000/3a/x.bin", "m"), zipFile("mod.json", kModJson)});
    r = f.install(full, named("ignored"));
    ASSERT_EQ(outcome(r), "0:安装成功");
    EXPECT_EQ(r.name, "卡图 A");
}

// With no 0000 folder, Pack, the folder that holds "3a" (a name in kTestFolderIndex), becomes the
// mod's 0000. Its other files, readme.txt included, go under 0000, while mod.json and mod.png stay
// at the mod root.
TEST_F(Install, RootFoundThroughTheFolderIndex) {
    const fs::path zip = f.zip("a.zip", {zipFile("Pack/3a/x.bin", "m"), zipFile("Pack/mod.json", kModJson),
                                         zipFile("Pack/mod.png", "PNG"), zipFile("Pack/readme.txt", "r")});
    const InstallResult r = f.install(zip, named("n"));
    ASSERT_EQ(outcome(r), "0:安装成功");
    EXPECT_EQ(r.name, "卡图 A");
    EXPECT_EQ(snapshotTree(r.mod_path / "0000"), (std::map<std::string, std::string>{
                                              {"3a", "dir"}, {"3a/x.bin", "file:m"}, {"readme.txt", "file:r"}}));
    EXPECT_EQ(readFile(r.mod_path / "mod.png"), "PNG");
}

// A plain folder is accepted as a package in the same way as a ZIP.
TEST_F(Install, FolderPackage) {
    writeFile(dir / "src/0000/3a/x.bin", "folder x");
    writeFile(dir / "src/mod.json", kModJson);
    const InstallResult r = f.install(dir / "src");
    ASSERT_EQ(outcome(r), "0:安装成功");
    EXPECT_EQ(readFile(r.mod_path / "0000/3a/x.bin"), "folder x");
    EXPECT_EQ(readFile(f.shared_root() / "3a/x.bin"), "game x");
}

TEST_F(Install, RefusesPackagesWithoutFiles) {
    // A package whose 0000 holds only folders is refused. One with no game folder at all gets code
    // 1, and a non-ZIP file is refused.
    EXPECT_EQ(outcome(f.install(f.zip("dirs.zip", {zipFolder("0000/3a/"), zipFile("mod.json", kModJson)}), named("n"))),
              "4:无法遍历 Mod 的 0000 文件夹");
    EXPECT_EQ(outcome(f.install(f.zip("none.zip", {zipFile("readme.txt", "x")}))), "1:未找到游戏目录");
    writeFile(dir / "p.rar", "x");
    EXPECT_EQ(outcome(f.install(dir / "p.rar")), "4:仅支持 ZIP 安装包");
    expect_no_leftovers();
}

TEST_F(Install, StopsAZipBombAtItsDeclaredSize) {
    // The entry inflates to 8 MiB of zeros but its header claims 1000 bytes, and extraction fails
    // with the ZIP library's error.
    ZipEntryInput bomb = zipFile("0000/3a/x.bin", std::string(8 << 20, '\0'));
    bomb.declared_size = 1000;
    const fs::path zip = f.zip("bomb.zip", {zipFile("0000/3a/a.bin", "a"), bomb, zipFile("mod.json", kModJson)});
    const InstallResult r = f.install(zip);
    EXPECT_EQ(outcome(r), "4:ZIP 解压失败：Zip archive inconsistent");
    // The id is still taken although the install fails, while staging and the shared backup stay
    // empty.
    EXPECT_EQ(r.id, 1u);
    expect_no_leftovers();
    EXPECT_TRUE(fs::is_empty(f.shared_root()));
}

TEST_F(Install, RefusesZipBombsBeforeWritingAndInstallsLargeRealMods) {
    // 40 MiB that do not compress: a large real mod installs whole.
    const std::string bundle = incompressibleBytes(40 << 20);
    const InstallResult large =
        f.install(f.zip("large.zip", {zipFile("0000/3a/bundle.bin", bundle), zipFile("mod.json", kModJson)}));
    ASSERT_EQ(outcome(large), "0:安装成功");
    EXPECT_TRUE(readFile(large.mod_path / "0000/3a/bundle.bin") == bundle);
    const auto before = snapshotTree(f.program());

    // 256 MiB of zeros in 250 KiB; and 20 entries of 12 MiB zeros, each under the per-entry floor.
    const fs::path bomb = f.zip("bomb.zip", {zipFile("mod.json", kModJson), zipFile("0000/3a/x.bin", "m"),
                                             zipZeros("0000/3a/炸弹.bin", 256u << 20)});
    std::vector<ZipEntryInput> pieces = {zipFile("mod.json", kModJson)};
    for (int i = 0; i < 20; ++i) pieces.push_back(zipZeros("0000/3a/piece" + std::to_string(i), 12u << 20));
    const fs::path split = f.zip("split.zip", pieces);

    EXPECT_EQ(outcome(f.install(bomb)), "4:压缩包内文件解压比例异常，可能是压缩炸弹：0000/3a/炸弹.bin");
    const std::string split_outcome = outcome(f.install(split));
    EXPECT_EQ(split_outcome.rfind("4:压缩包解压比例异常，可能是压缩炸弹：", 0), 0u) << split_outcome;
    // 20 × 12 MiB = 251658240 bytes, shown as "240.0 MB", so the message counts MB in units of
    // 2^20 bytes.
    EXPECT_NE(split_outcome.find(" 的数据解压后为 240.0 MB"), std::string::npos) << split_outcome;
    // Neither bomb changes anything under the program directory.
    EXPECT_EQ(treeDiff(before, snapshotTree(f.program())), "");
}

TEST_F(Install, ManifestFailureTakesCommittedBackupsBack) {
    const fs::path first = f.zip("first.zip", {zipFile("0000/3a/y.bin", "m"), zipFile("mod.json", kModJson)});
    ASSERT_EQ(outcome(f.install(first)), "0:安装成功");
    const auto store_before = snapshotTree(f.store());

    // The manifest's temporary file cannot be created: a folder stands in its place.
    fs::create_directory(f.store() / "backup/2.json.tmp");
    const auto with_blocker = snapshotTree(f.store());
    const fs::path zip = f.zip("a.zip", {zipFile("0000/3a/x.bin", "m"), zipFile("0000/2d/deep/z.bin", "z"),
                                         zipFile("mod.json", kModJson)});
    // The game now has 2d/deep/z.bin, so the second mod backs up both x.bin and z.bin and creates
    // the 2d/deep folders in the shared store.
    f.game_file("2d/deep/z.bin", "game z");
    const InstallResult r = f.install(zip);
    EXPECT_EQ(outcome(r), "4:无法创建备份清单");
    EXPECT_EQ(r.id, 2u);
    // Apart from the blocker, the store matches its state before the install, so the shared copies
    // and the 2d/deep folders were removed again.
    EXPECT_EQ(treeDiff(with_blocker, snapshotTree(f.store())), "") << "shared copies and their folders are taken back";
    fs::remove(f.store() / "backup/2.json.tmp");
    // With the blocker gone, the store is as it was after the first install.
    EXPECT_EQ(snapshotTree(f.store()), store_before);
}

}  // namespace
