/*
 * Tests how the folder index is found and read. A store with its own data/folder_index.txt uses
 * it, otherwise the one delivered beside the program is used. The delivered file is exactly the
 * 256 two-digit lowercase hex names. Line rules and read failures produce InstallError code 4 with
 * fixed messages, compared as "code:message" text through install_error_of.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/util/program_dir.h"
#include "mods/folder_index.h"
#include "mods/install_error.h"
#include "tests/mods/error_text.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::mods;
using plexo::testing::TempDir;
using plexo::testing::writeFile;

// Gives "" when the file is accepted, else the code and message of the thrown error.
std::string read_error(const fs::path& file) {
    return plexo::testing::install_error_of([&] { read_folder_index(file); });
}

TEST(FolderIndex, AStoreUsesTheIndexBesideItElseTheDeliveredOne) {
    TempDir data_home;  // an installed copy's data folder: no data/ of its own
    EXPECT_EQ(folder_index_for(data_home.path()), core::util::programDirectory() / "data/folder_index.txt");
    writeFile(data_home / "data/folder_index.txt", "a\n");  // a portable program directory
    EXPECT_EQ(folder_index_for(data_home.path()), data_home / "data/folder_index.txt");
}

TEST(FolderIndex, TheDeliveredIndexListsTheGamesHexFolders) {
    // The build copies data/ beside the test programs, as it does beside the program.
    const fs::path file = core::util::programDirectory() / "data/folder_index.txt";
    const StringSet names = read_folder_index(file);
    // The file must be the names 00 to ff in ascending order, one per line, each ending in a
    // newline.
    EXPECT_EQ(names.size(), 256u);
    std::string expected;
    for (int i = 0; i < 256; ++i) {
        char name[3];
        std::snprintf(name, sizeof name, "%02x", i);
        EXPECT_TRUE(names.contains(std::string_view(name))) << name;
        expected += std::string(name) + "\n";
    }
    EXPECT_EQ(plexo::testing::readFile(file), expected);
}

TEST(FolderIndex, LineRules) {
    TempDir dir;
    struct Case {
        const char* text;
        std::string error;  // empty: accepted
        std::size_t count;
    };
    // A CR before each LF is dropped, so "ab\r\n" counts as a duplicate of "ab", but spaces are
    // kept and case matters; one final newline is allowed, yet any empty line, including a
    // trailing blank one, is refused.
    const Case cases[] = {
        {"ab\ncd\n", "", 2},
        {"ab\ncd", "", 2},
        {"ab\r\ncd\r\n", "", 2},
        {"Ab\nab\n", "", 2},     // case-sensitive
        {" ab\nab\n", "", 2},    // not trimmed
        {"ab\n\ncd\n", "4:文件夹索引包含空行", 0},
        {"ab\n\n", "4:文件夹索引包含空行", 0},
        {"\n", "4:文件夹索引包含空行", 0},
        {"ab\r\n\r\n", "4:文件夹索引包含空行", 0},
        {"ab\ncd\nab\n", "4:文件夹索引包含重复项：ab", 0},
        {"ab\nab\r\n", "4:文件夹索引包含重复项：ab", 0},
        {"", "4:文件夹索引为空", 0},
    };
    for (const Case& c : cases) {
        writeFile(dir / "index.txt", c.text);
        EXPECT_EQ(read_error(dir / "index.txt"), c.error) << c.text;
        if (c.error.empty()) {
            EXPECT_EQ(read_folder_index(dir / "index.txt").size(), c.count) << c.text;
        }
    }
}

TEST(FolderIndex, UnreadableFiles) {
    TempDir dir;
    // A missing file names its path in the error; a directory of that name gives the read-failure
    // message instead.
    EXPECT_EQ(read_error(dir / "missing.txt"), "4:无法读取文件夹索引：" + (dir / "missing.txt").string());
    fs::create_directory(dir / "folder.txt");
    EXPECT_EQ(read_error(dir / "folder.txt"), "4:读取文件夹索引失败");
}

}  // namespace
