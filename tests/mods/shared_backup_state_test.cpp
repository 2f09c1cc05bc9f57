/*
 * Tests that read the backup folder's manifests into one shared state. read_path_list takes a JSON
 * array of relative, forward-slash paths and throws an InstallError with code 4 for a malformed
 * list or a bad entry. read_shared_backup_state reads every file named `<digits>.json` in the
 * backup folder, folds the created paths to lower case and unites them into sets. It throws on the
 * first manifest that fails a check. The fixture writes manifests with manifest_text into a
 * temporary backup folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "mods/install_error.h"
#include "mods/json.h"
#include "mods/records.h"
#include "mods/shared_backup_state.h"
#include "tests/mods/error_text.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::mods;
using plexo::testing::install_error_of;
using plexo::testing::TempDir;
using plexo::testing::writeFile;

TEST(ReadPathList, RefusesUnsafeOrMalformedEntries) {
    // Wraps the array text as the value of key "k", so each case changes only that value.
    const auto list = [](const std::string& array) {
        return plexo::json::parse_object("{\"k\": " + array + "}", "x");
    };
    EXPECT_EQ(read_path_list(list("[]"), "k"), std::vector<fs::path>{});
    EXPECT_EQ(read_path_list(list("[\"ab/CD\", \"é\"]"), "k"), (std::vector<fs::path>{"ab/CD", "é"}));
    EXPECT_EQ(read_path_list(list("[]"), "missing"), std::vector<fs::path>{});
    // An object or a string in place of an array is a malformed list, which is a different error
    // from a bad path.
    EXPECT_EQ(install_error_of([&] { read_path_list(list("{}"), "k"); }), "4:备份清单无效");
    EXPECT_EQ(install_error_of([&] { read_path_list(list("\"a\""), "k"); }), "4:备份清单无效");
    // Each bad entry follows a valid "ok", so the refusal must come from that entry. The cases are
    // a backslash, dot segments, drive prefixes, an absolute path, an empty path, a doubled slash,
    // a trailing slash and non-string elements.
    for (const char* bad : {R"("a\\b")", R"("a/../b")", R"("..")", R"("./a")", R"("C:/x")", R"("C:x")", R"("/abs")",
                            R"("")", R"("a//b")", R"("a/")", "1", "null", "[\"a\"]"}) {
        EXPECT_EQ(install_error_of([&] { read_path_list(list(std::string("[\"ok\", ") + bad + "]"), "k"); }),
                  "4:备份清单路径无效")
            << bad;
    }
}

class SharedState : public ::testing::Test {
protected:
    void manifest(std::uint64_t id, std::vector<fs::path> created_files, std::vector<fs::path> created_directories,
                  const std::string& file_name = "") {
        const Manifest m{id, created_files, created_files, created_directories, 10};
        // With no file_name the manifest goes to `<id>.json`. Other names let a test place a valid
        // manifest where the reader must skip it.
        writeFile(backup / (file_name.empty() ? std::to_string(id) + ".json" : file_name), manifest_text(m));
    }

    TempDir dir;
    fs::path backup = dir / "mods/backup";
};

// Only 1.json and 2.json count. 12.JSON, 13.json.tmp, v14.json, the folder 15.json, the link
// 16.json and the files and .transactions folders are skipped. Folding turns "AB/New.bin" into
// "ab/new.bin" and merges "AB" with "ab".
TEST_F(SharedState, UnitesCreatedPathsOfValidManifestsFolded) {
    fs::create_directories(backup / "files/0000");
    fs::create_directories(backup / ".transactions/3");
    manifest(1, {"AB/New.bin"}, {"AB"});
    manifest(2, {"ab/other.bin", "cd/x"}, {"ab", "cd"});
    manifest(12, {"ignored/upper-case-extension"}, {"ignored"}, "12.JSON");
    manifest(13, {"ignored/tmp"}, {"ignored"}, "13.json.tmp");
    manifest(14, {"ignored/name"}, {"ignored"}, "v14.json");
    fs::create_directory(backup / "15.json");
    fs::create_symlink(backup / "1.json", backup / "16.json");  // a link never counts as a manifest
    const SharedBackupState state = read_shared_backup_state(backup);
    EXPECT_EQ(state.created_files, (StringSet{"ab/new.bin", "ab/other.bin", "cd/x"}));
    EXPECT_EQ(state.created_directories, (StringSet{"ab", "cd"}));
    // The set answers a string_view lookup without building a std::string first.
    EXPECT_TRUE(state.created_files.contains(std::string_view("cd/x")));
}

TEST_F(SharedState, EmptyFolderGivesEmptySets) {
    fs::create_directories(backup);
    const SharedBackupState state = read_shared_backup_state(backup);
    EXPECT_TRUE(state.created_files.empty());
    EXPECT_TRUE(state.created_directories.empty());
}

TEST_F(SharedState, ABadManifestStopsTheRead) {
    fs::create_directories(backup);
    manifest(12, {"a"}, {}, "12.json");
    // Each write replaces the same 12.json, so each check sees exactly one failure. Here the file
    // says id 13 under the name 12.json.
    writeFile(backup / "12.json", "{\"id\": 13, \"created_files\": []}");
    EXPECT_EQ(install_error_of([&] { read_shared_backup_state(backup); }), "4:备份清单 ID 不匹配");

    writeFile(backup / "12.json", "{\"id\": 12, \"created_files\": [\"../escape\"]}");
    EXPECT_EQ(install_error_of([&] { read_shared_backup_state(backup); }), "4:备份清单路径无效");

    // Truncated JSON surfaces as plexo::json::Error rather than as an InstallError.
    writeFile(backup / "12.json", "{\"id\": 12,");
    try {
        read_shared_backup_state(backup);
        ADD_FAILURE();
    } catch (const plexo::json::Error& e) {
        EXPECT_STREQ(e.what(), "备份清单无效");
    }

    writeFile(backup / "12.json", "{\"id\": \"12\"}");
    EXPECT_EQ(install_error_of([&] { read_shared_backup_state(backup); }), "(other) JSON 整数字段无效：id");

    // 4194305 bytes is 4 × 1048576 + 1, one byte past a 4 MiB size limit.
    writeFile(backup / "12.json", std::string(4194305, ' '));
    EXPECT_EQ(install_error_of([&] { read_shared_backup_state(backup); }), "(other) JSON 文件过大");
    fs::remove(backup / "12.json");

    // The digits in this name exceed the 64-bit range. Only the code 4 prefix is pinned, not the
    // message.
    writeFile(backup / "184467440737095516150.json", "{\"id\": 0}");
    const std::string overflow = install_error_of([&] { read_shared_backup_state(backup); });
    EXPECT_EQ(overflow.substr(0, 2), "4:");
    EXPECT_GT(overflow.size(), 2u);
}

// The backup folder was never created, so the error names that path as path1.
TEST_F(SharedState, UnreadableFolderIsAFilesystemError) {
    try {
        read_shared_backup_state(backup);
        ADD_FAILURE();
    } catch (const fs::filesystem_error& e) {
        EXPECT_NE(std::string(e.what()).find("无法读取备份目录"), std::string::npos);
        EXPECT_EQ(e.path1(), backup);
    }
}

}  // namespace
