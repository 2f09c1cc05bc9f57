/*
 * Tests reading and updating backup manifests, and listing installed mods from a store built by
 * ActivationFixture. read_manifest parses and validates an <id>.json and throws a specific message
 * for each kind of inconsistency. update_manifest_size rewrites the manifest with a size, in
 * manifest_text's format. list_installed walks mods/mod, orders mods by the order file, and reads
 * each mod's name, preview, enabled marker and size. It reports a broken mod as an
 * InstalledModError that names its folder and file.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "mods/backup_manifest.h"
#include "mods/installed_mods.h"
#include "mods/records.h"
#include "mods/store_layout.h"
#include "tests/mods/activation_fixture.h"
#include "tests/mods/error_text.h"
#include "tests/support/restricted_child.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::mods;
using plexo::testing::ActivationFixture;
using plexo::testing::error_of;
using plexo::testing::readFile;
using plexo::testing::TempDir;
using plexo::testing::writeFile;

// Projects the ids so the order of a whole listing can be compared in one expectation.
std::vector<std::uint64_t> ids_of(const std::vector<InstalledMod>& mods) {
    std::vector<std::uint64_t> ids;
    for (const InstalledMod& mod : mods) ids.push_back(mod.id);
    return ids;
}

TEST(BackupManifest, ReadsSortedListsAndOptionalSize) {
    TempDir dir;
    // The lists are out of order on purpose, and created_directories lists the child before its
    // parent.
    writeFile(dir / "7.json",
              R"({"id": 7, "files": ["b/x", "a/y", "new/d/z"], "created_files": ["new/d/z"],
                  "created_directories": ["new/d", "new"]})");
    // Every list comes back sorted, and a missing size_bytes key gives an empty optional, not
    // zero.
    const ParsedManifest parsed = read_manifest(dir / "7.json", 7);
    EXPECT_EQ(parsed.manifest.files, (std::vector<fs::path>{"a/y", "b/x", "new/d/z"}));
    EXPECT_EQ(parsed.manifest.created_directories, (std::vector<fs::path>{"new", "new/d"}));
    EXPECT_FALSE(parsed.size_bytes.has_value());

    // The rewrite must leave neither a .tmp nor a .previous file behind.
    update_manifest_size(dir / "7.json", 7, parsed.manifest, 1234);
    const ParsedManifest sized = read_manifest(dir / "7.json", 7);
    EXPECT_EQ(sized.size_bytes, std::optional<std::uint64_t>(1234));
    EXPECT_EQ(sized.manifest.files, parsed.manifest.files);
    Manifest expected = parsed.manifest;
    expected.size_bytes = 1234;
    EXPECT_EQ(readFile(dir / "7.json"), manifest_text(expected)) << "rewritten in the store's own format";
    EXPECT_FALSE(fs::exists(dir / "7.json.tmp"));
    EXPECT_FALSE(fs::exists(dir / "7.json.previous"));
}

TEST(BackupManifest, RefusesInconsistentManifests) {
    // The rules checked: files must be non-empty and free of duplicates, and each path must be
    // relative, use '/' separators and contain no empty, ".." or drive parts. created_files must
    // be a subset of files. created_directories must hold no duplicates, each entry must be a
    // folder of some created file, and no entry may be a file. size_bytes must be a non-negative
    // integer.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {R"([1])", "备份清单无效"},
        {R"({"id": 7)", "备份清单无效"},
        {R"({"id": 8, "files": ["a"]})", "备份清单 ID 不匹配"},
        {R"({"id": 7})", "备份清单无效"},
        {R"({"id": 7, "files": "a"})", "备份清单无效"},
        {R"({"id": 7, "files": ["a"], "created_files": {}})", "备份清单无效"},
        {R"({"id": 7, "files": ["a", 3]})", "备份清单数组无效"},
        {R"({"id": 7, "files": ["a\\b"]})", "备份清单路径无效"},
        {R"({"id": 7, "files": ["/a"]})", "备份清单路径无效"},
        {R"({"id": 7, "files": ["C:/a"]})", "备份清单路径无效"},
        {R"({"id": 7, "files": ["a/../b"]})", "备份清单路径无效"},
        {R"({"id": 7, "files": ["a//b"]})", "备份清单路径无效"},
        {R"({"id": 7, "files": [""]})", "备份清单路径无效"},
        {R"({"id": 7, "files": []})", "备份清单文件列表无效"},
        {R"({"id": 7, "files": ["a", "b", "a"]})", "备份清单文件列表无效"},
        {R"({"id": 7, "files": ["a"], "created_directories": ["d", "d"], "created_files": ["a"]})",
         "备份清单文件列表无效"},
        {R"({"id": 7, "files": ["a"], "created_files": ["b"]})", "备份清单新增文件列表无效"},
        {R"({"id": 7, "files": ["d/a", "e/b"], "created_files": ["e/b"], "created_directories": ["d"]})",
         "备份清单新增目录列表无效"},
        {R"({"id": 7, "files": ["d/a"], "created_files": ["d/a"], "created_directories": ["d/a"]})",
         "备份清单新增目录列表无效"},
        {R"({"id": 7, "files": ["a"], "size_bytes": -1})", "JSON 整数字段无效：size_bytes"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        writeFile(dir / "7.json", c.text);
        EXPECT_EQ(error_of([&] { read_manifest(dir / "7.json", 7); }), c.message) << c.text;
    }
    // One byte over the 4 MiB (4194304-byte) limit is refused with the size message, not a parse
    // message.
    writeFile(dir / "big.json", std::string(4194305, ' '));
    EXPECT_EQ(error_of([&] { read_manifest(dir / "big.json", 7); }), "JSON 文件过大");
}

TEST(BackupManifest, FailedSizeUpdateKeepsTheManifest) {
    TempDir dir;
    writeFile(dir / "backup/7.json", R"({"id": 7, "files": ["a"]})");
    const ParsedManifest parsed = read_manifest(dir / "backup/7.json", 7);
    // The update runs in a child process that cannot write to the backup folder. It must fail with
    // the update error and leave the original text unchanged byte for byte.
    const auto outcome = plexo::testing::runWithReadOnlyFolder(dir / "backup", [&]() -> std::string {
        const std::string error = error_of([&] { update_manifest_size(dir / "backup/7.json", 7, parsed.manifest, 5); });
        return error == "无法更新备份清单" ? "" : "unexpected: " + error;
    });
    // Where the restricted child cannot run, the test is skipped instead of failing.
    if (!outcome.ran) GTEST_SKIP() << outcome.detail;
    EXPECT_EQ(outcome.detail, "");
    EXPECT_EQ(readFile(dir / "backup/7.json"), R"({"id": 7, "files": ["a"]})");
}

TEST(InstalledMods, ListsModsInLoadOrderWithTheirRecords) {
    ActivationFixture store;
    store.game_file("a/x.bytes", "game");
    const std::uint64_t first = store.install({{"a/x.bytes", "one"}}, "甲");
    const std::uint64_t second = store.install({{"a/x.bytes", "two"}, {"new/y", "y"}}, "乙");
    const std::uint64_t third = store.install({{"b/z", "z"}}, "丙");
    const StoreLayout layout{store.program_dir()};
    // Preview rules shown here: mod.gif is chosen over mod.webp, a mod.png that is a folder is
    // passed over for mod.jpg, and a mod with no image gets an empty path.
    writeFile(layout.mod_dir(second) / "mod.webp", "w");
    writeFile(layout.mod_dir(second) / "mod.gif", "g");
    fs::create_directories(layout.mod_dir(third) / "mod.png");  // a folder is no preview
    writeFile(layout.mod_dir(third) / "mod.jpg", "j");
    writeFile(layout.enabled_marker(second), "x");

    // Ignored: names with other characters (a digit-named file or link is the legacy upgrade's to refuse).
    fs::create_directories(layout.mod_root() / "12-old");
    fs::create_directory_symlink(layout.mod_dir(first), layout.mod_root() / "link");
    fs::create_directories(layout.mod_root() / ".uninstall-4");
    // The order file names third, then first. second is missing from it and comes after the listed
    // mods.
    writeFile(layout.order_file(), std::to_string(third) + "\n" + std::to_string(first) + "\n");

    const std::vector<InstalledMod> mods = list_installed(store.program_dir());
    ASSERT_EQ(ids_of(mods), (std::vector<std::uint64_t>{third, first, second}));
    EXPECT_EQ(mods[0].name, "丙3");
    EXPECT_EQ(mods[0].preview, layout.mod_dir(third) / "mod.jpg");
    EXPECT_EQ(mods[1].preview, fs::path());
    EXPECT_EQ(mods[2].preview, layout.mod_dir(second) / "mod.gif");
    EXPECT_FALSE(mods[1].enabled);
    EXPECT_TRUE(mods[2].enabled);
    // A size already recorded in the manifest is the size the listing reports.
    EXPECT_EQ(mods[1].size_bytes, read_manifest(layout.manifest_path(first), first).size_bytes.value());
}

TEST(InstalledMods, SizeIsWalkedOnceAndWrittenBack) {
    ActivationFixture store;
    const std::uint64_t id = store.install({{"a/x", "12345"}, {"a/y", "678"}});
    const StoreLayout layout{store.program_dir()};
    const ParsedManifest parsed = read_manifest(layout.manifest_path(id), id);
    // An older manifest without a size.
    fs::remove(layout.manifest_path(id));
    writeFile(layout.manifest_path(id), R"({"id": )" + std::to_string(id) + R"(, "files": ["a/x", "a/y"]})");
    std::uint64_t expected = 0;
    for (const auto& entry : fs::recursive_directory_iterator(layout.mod_dir(id)))
        if (entry.is_regular_file()) expected += entry.file_size();
    // A symlink inside the mod folder is not counted toward the size.
    fs::create_symlink("/etc/hostname", layout.mod_dir(id) / "link-not-counted");

    // The first listing sums the regular file sizes and writes the total into the manifest,
    // leaving its file list unchanged.
    EXPECT_EQ(list_installed(store.program_dir()).at(0).size_bytes, expected);
    const ParsedManifest rewritten = read_manifest(layout.manifest_path(id), id);
    EXPECT_EQ(rewritten.size_bytes, std::optional<std::uint64_t>(expected));
    EXPECT_EQ(rewritten.manifest.files, parsed.manifest.files);
    writeFile(layout.mod_dir(id) / "extra", std::string(100, 'x'));
    // Once the size is stored it is read back instead of walked again, so the extra 100 bytes do
    // not show.
    EXPECT_EQ(list_installed(store.program_dir()).at(0).size_bytes, expected) << "the second listing reads the size";
}

TEST(InstalledMods, BrokenModsAreReportedWithFolderAndPath) {
    ActivationFixture store;
    const std::uint64_t id = store.install({{"a/x", "x"}});
    const StoreLayout layout{store.program_dir()};
    const std::string folder = std::to_string(id);
    const fs::path mod_json = layout.mod_dir(id) / "mod.json";
    // Every error has the form "Mod <folder> 数据损坏：<path>：<reason>".
    const std::string prefix = "Mod " + folder + " 数据损坏：";

    // 5 MiB is past the 4 MiB JSON limit.
    writeFile(mod_json, std::string(5 * 1024 * 1024, ' '));
    try {
        list_installed(store.program_dir());
        ADD_FAILURE() << "a 5 MiB mod.json must be refused";
    } catch (const InstalledModError& e) {
        EXPECT_EQ(e.folder(), folder);
        EXPECT_EQ(e.path(), mod_json);
        EXPECT_EQ(std::string(e.what()), prefix + mod_json.string() + "：JSON 文件过大");
    }
    // mod.json must hold a string txt as well as a name.
    writeFile(mod_json, R"({"name": "n"})");
    EXPECT_EQ(error_of([&] { list_installed(store.program_dir()); }),
              prefix + mod_json.string() + "：JSON 字符串字段无效：txt");
    writeFile(mod_json, "{");
    EXPECT_EQ(error_of([&] { list_installed(store.program_dir()); }), prefix + mod_json.string() + "：mod.json 无效");
    writeFile(mod_json, R"({"name": "n", "txt": ""})");

    const fs::path manifest = layout.manifest_path(id);
    const std::string good_manifest = readFile(manifest);
    // A fault in the backup manifest is reported with the manifest's path instead of mod.json's.
    writeFile(manifest, "{\"id\": " + folder + ", \"files\": [\"a/x\", \"a/x\"]}");
    EXPECT_EQ(error_of([&] { list_installed(store.program_dir()); }),
              prefix + manifest.string() + "：备份清单文件列表无效");
    writeFile(manifest, good_manifest);
    EXPECT_EQ(list_installed(store.program_dir()).size(), 1u);

    // Twenty nines exceed the largest uint64 value, 18446744073709551615, so this all-digit folder
    // raises an error instead of being skipped.
    fs::create_directories(layout.mod_root() / "99999999999999999999");
    try {
        list_installed(store.program_dir());
        ADD_FAILURE() << "an id beyond 64 bits must be refused";
    } catch (const InstalledModError& e) {
        EXPECT_EQ(e.folder(), "99999999999999999999");
    }
}

TEST(InstalledMods, UnsafeStoreFolders) {
    TempDir root;
    // A program folder with no mods store yet lists nothing instead of failing.
    EXPECT_TRUE(list_installed(root.path()).empty()) << "no store yet";
    fs::create_directories(root / "elsewhere");
    fs::create_directories(root / "mods");
    // A mods/mod that is a symlink makes the whole listing fail.
    fs::create_directory_symlink(root / "elsewhere", root / "mods/mod");
    EXPECT_EQ(error_of([&] { list_installed(root.path()); }), "Mod 存储目录不安全");
}

}  // namespace
