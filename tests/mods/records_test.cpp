/*
 * Checks the exact bytes of the store's JSON records: mod info, install records and backup
 * manifests, including the escaping of quotes, newlines and backslashes. Manifest path lists come
 * out sorted by path order with duplicates removed, and they read back in that order. An install
 * record may replace an older one through a temporary sibling, but a manifest never overwrites
 * anything that exists at its path. Each failure is reported as an install error, which
 * install_error_of turns into "code:message". On a read-only folder or a full disk, the old record
 * stays intact and no temporary file is left behind.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "mods/install_error.h"
#include "mods/json.h"
#include "mods/durable_write.h"
#include "mods/records.h"
#include "mods/shared_backup_state.h"
#include "tests/mods/error_text.h"
#include "tests/support/restricted_child.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::mods;
using plexo::testing::readFile;
using plexo::testing::install_error_of;
using plexo::testing::TempDir;
using plexo::testing::writeFile;

TEST(Records, ModInfoBytes) {
    TempDir dir;
    write_mod_info(dir / "mod.json", "卡图 \"A\"", "第一行\n第二行\\");
    EXPECT_EQ(readFile(dir / "mod.json"),
              "{\n  \"name\": \"卡图 \\\"A\\\"\",\n  \"txt\": \"第一行\\n第二行\\\\\"\n}\n");
    // A missing parent folder makes the write fail with code 4 rather than creating the folders.
    EXPECT_EQ(install_error_of([&] { write_mod_info(dir / "no/such/mod.json", "a", "b"); }), "4:无法创建 mod.json");
}

TEST(Records, InstallRecordBytes) {
    TempDir dir;
    // On Linux a backslash is an ordinary character of a file name; it must still come out doubled.
    const fs::path store = dir / "P\\x" / "mods";
    fs::create_directories(store / "mod/12");
    const InstallRecord record{12, "名 \"q\"", "t", store / "mod/12", store / "backup/12.json"};
    write_install_record(store / "mod/12/install.json", record);
    const std::string p = (store).string();
    std::string escaped_p;
    // The expected JSON doubles each backslash of the store path, since the record escapes it like
    // any other string.
    for (char c : p) escaped_p += c == '\\' ? std::string("\\\\") : std::string(1, c);
    EXPECT_EQ(readFile(store / "mod/12/install.json"),
              "{\n  \"id\": 12,\n  \"name\": \"名 \\\"q\\\"\",\n  \"txt\": \"t\",\n"
              "  \"mod_path\": \"" + escaped_p + "/mod/12\",\n"
              "  \"backup_path\": \"" + escaped_p + "/backup/12.json\"\n}\n");
    EXPECT_FALSE(fs::exists(store / "mod/12/install.json.tmp"));
    // It may replace an older record, and a leftover temporary file is simply reused.
    writeFile(store / "mod/12/install.json.tmp", "left over");
    write_install_record(store / "mod/12/install.json", record);
    EXPECT_FALSE(fs::exists(store / "mod/12/install.json.tmp"));
}

// Empty lists are still written, as an opening and a closing bracket on separate lines. A size
// beyond 32 bits is printed in full, and the paths come out sorted: "0a/…", then "ab/c", then
// "ab/cd".
TEST(Records, ManifestBytesWithEmptyLists) {
    TempDir dir;
    Manifest m;
    m.id = 7;
    m.files = {"ab/cd", "0a/\"q\"", "ab/c"};
    m.size_bytes = 123456789012ull;
    write_manifest(dir / "7.json", m);
    EXPECT_EQ(readFile(dir / "7.json"),
              "{\n"
              "  \"id\": 7,\n"
              "  \"files\": [\n"
              "    \"0a/\\\"q\\\"\",\n"
              "    \"ab/c\",\n"
              "    \"ab/cd\"\n"
              "  ],\n"
              "  \"created_files\": [\n"
              "  ],\n"
              "  \"created_directories\": [\n"
              "  ],\n"
              "  \"size_bytes\": 123456789012\n"
              "}\n");
    EXPECT_FALSE(fs::exists(dir / "7.json.tmp"));
}

TEST(Records, ManifestListsAreSortedByPathAndReadBack) {
    Manifest m;
    m.id = 3;
    m.files = {"a-b/x", "a/b/y", "A/z"};
    m.created_files = {"a/b/y"};
    m.created_directories = {"a/b", "a", "a/b", "a"};
    const std::string text = manifest_text(m);
    // Path order compares component by component: "a" < "a-b", although '-' < '/' as bytes.
    EXPECT_NE(text.find("\"A/z\",\n    \"a/b/y\",\n    \"a-b/x\"\n"), std::string::npos) << text;
    // The duplicate directories "a" and "a/b" each appear once, and "A/z" sorts first because 'A'
    // comes before 'a' as a byte.
    EXPECT_NE(text.find("\"created_directories\": [\n    \"a\",\n    \"a/b\"\n  ],"), std::string::npos) << text;
    // The text parses back as JSON, and the path lists return in their written, sorted order.
    const auto value = plexo::json::parse_object(text, "备份清单无效");
    EXPECT_EQ(plexo::json::get_uint64(value, "id"), 3u);
    EXPECT_EQ(read_path_list(value, "files"), (std::vector<fs::path>{"A/z", "a/b/y", "a-b/x"}));
    EXPECT_EQ(read_path_list(value, "created_directories"), (std::vector<fs::path>{"a", "a/b"}));
}

TEST(Records, ManifestNeverOverwrites) {
    TempDir dir;
    writeFile(dir / "5.json", "old");
    EXPECT_EQ(install_error_of([&] { write_manifest(dir / "5.json", Manifest{5, {}, {}, {}, 0}); }), "4:备份清单已存在");
    EXPECT_EQ(readFile(dir / "5.json"), "old");
    // A dangling symlink counts as an existing file: the write is refused, and the link's target
    // is not created through it.
    fs::create_symlink(dir / "nowhere", dir / "6.json");  // a dangling link exists too
    EXPECT_EQ(install_error_of([&] { write_manifest(dir / "6.json", Manifest{6, {}, {}, {}, 0}); }), "4:备份清单已存在");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_EQ(install_error_of([&] { write_manifest(dir / "no/such/7.json", Manifest{7, {}, {}, {}, 0}); }),
              "4:无法创建备份清单");
}

TEST(Records, TemporarySibling) {
    // The suffix is appended to the whole file name, extension included, and the folder is kept.
    EXPECT_EQ(temporary_sibling("/s/mods/backup/12.json"), fs::path("/s/mods/backup/12.json.tmp"));
    EXPECT_EQ(temporary_sibling("order.txt"), fs::path("order.txt.tmp"));
}

TEST(Records, ReadOnlyFolderRefusesAndKeepsTheOldRecord) {
    TempDir dir;
    writeFile(dir / "backup/install.json", "old record");
    // Both writes must fail at creation with code 4; any other outcome is returned as the detail.
    const auto outcome = plexo::testing::runWithReadOnlyFolder(dir / "backup", [&]() -> std::string {
        std::string out = install_error_of([&] { write_manifest(dir / "backup/9.json", Manifest{9, {"a"}, {}, {}, 1}); });
        out += "|" + install_error_of([&] { write_install_record(dir / "backup/install.json", InstallRecord{9, "n", "t", "/m", "/b"}); });
        return out == "4:无法创建备份清单|4:无法创建安装记录" ? "" : out;
    });
    if (!outcome.ran) GTEST_SKIP() << outcome.detail;
    EXPECT_EQ(outcome.detail, "");
    EXPECT_EQ(readFile(dir / "backup/install.json"), "old record");
    EXPECT_FALSE(fs::exists(dir / "backup/9.json"));
}

// The 16 KiB disk is filled first. The filler write is expected to throw when space runs out, and
// that exception is ignored. A 2000-path manifest and a record with a 20000-byte name then cannot
// fit, so both must fail at writing, remove their temporary files and leave the old record
// unchanged.
TEST(Records, FullDiskRemovesTheTemporaryFileAndKeepsTheOldRecord) {
    TempDir dir;
    fs::create_directory(dir / "disk");
    const auto outcome = plexo::testing::runWithTinyDisk(dir / "disk", [&]() -> std::string {
        const fs::path folder = dir / "disk";
        const std::string old_record = "old record";
        writeFile(folder / "install.json", old_record);
        try {
            writeFile(folder / "filler", std::string(64 * 1024, 'x'));  // fills the 16 KiB disk
        } catch (const std::exception&) {
        }
        Manifest big{4, {}, {}, {}, 0};
        for (int i = 0; i < 2000; ++i) big.files.push_back("folder/file-" + std::to_string(i));
        std::string out = install_error_of([&] { write_manifest(folder / "4.json", big); });
        out += "|" + install_error_of([&] {
            write_install_record(folder / "install.json", InstallRecord{4, std::string(20000, 'n'), "t", "/m", "/b"});
        });
        if (out != "4:写入备份清单失败|4:写入安装记录失败") return out;
        if (fs::exists(folder / "4.json") || fs::exists(folder / "4.json.tmp") || fs::exists(folder / "install.json.tmp"))
            return "a file was left behind";
        if (readFile(folder / "install.json") != old_record) return "the old record was damaged";
        return "";
    });
    if (!outcome.ran) GTEST_SKIP() << outcome.detail;
    EXPECT_EQ(outcome.detail, "");
}

}  // namespace
