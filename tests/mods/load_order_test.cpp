/*
 * Tests the two small state stores under mods. read_order and save_order handle order.txt, a list
 * of ids one per line. read_enabled, write_enabled, is_enabled and clear_enabled handle the marker
 * files mods/enabled/<id>. Reads ignore malformed lines and names, but any entry of the wrong type
 * or reached through a symlink is an error, and writes refuse to go through links or replace
 * non-files. save_order writes through a temporary sibling, and the tests check that it leaves no
 * temporary or previous file behind and keeps the old order when it fails.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "mods/enabled_state.h"
#include "mods/load_order.h"
#include "tests/mods/error_text.h"
#include "tests/support/restricted_child.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::mods;
using plexo::testing::error_of;
using plexo::testing::readFile;
using plexo::testing::TempDir;
using plexo::testing::writeFile;
using Ids = std::vector<std::uint64_t>;

TEST(LoadOrder, ReadsFileOrderThenTheRestAscending) {
    TempDir root;
    // With no order file, the ids come back exactly as installed.
    EXPECT_EQ(read_order(root.path(), {3, 7, 9}), (Ids{3, 7, 9})) << "no order.txt: installed order";

    // 7 with CR LF, letters, an empty line, 7 again, a twenty-digit number, an id not installed.
    writeFile(root / "mods/order.txt", "7\r\nabc\n\n7\n99999999999999999999\n12\n");
    // Only the first line yields a usable id: 7 (the CR is dropped). The letters, the empty line,
    // the second 7, the number above the uint64 range and the uninstalled 12 are all skipped. The
    // installed ids not in the file, 3 and 9, follow in ascending order.
    EXPECT_EQ(read_order(root.path(), {3, 7, 9}), (Ids{7, 3, 9}));

    writeFile(root / "mods/order.txt", "9\n 3\n3x\n-3\n3");  // last line without LF still counts
    // However many of these lines parse as 3, the id appears once, after 9. Since 7 is not in the
    // file, it comes last.
    EXPECT_EQ(read_order(root.path(), {3, 7, 9}), (Ids{9, 3, 7}));
    // With nothing installed the result is empty, whatever the file says.
    EXPECT_EQ(read_order(root.path(), {}), Ids{});
}

TEST(LoadOrder, UnreadableOrderFileIsAnError) {
    TempDir root;
    // A directory at order.txt is an error, not treated as a missing file.
    fs::create_directories(root / "mods/order.txt");
    EXPECT_EQ(error_of([&] { read_order(root.path(), {1}); }), "无法读取 Mod 排序");
    fs::remove(root / "mods/order.txt");
    writeFile(root / "elsewhere.txt", "1\n");
    fs::create_symlink(root / "elsewhere.txt", root / "mods/order.txt");
    EXPECT_EQ(error_of([&] { read_order(root.path(), {1}); }), "无法读取 Mod 排序") << "links are not followed";
}

TEST(LoadOrder, SaveWritesLinesAndLeavesNoSiblings) {
    TempDir root;
    // The largest uint64 value is written in full decimal. Each id goes on its own line ending in
    // LF.
    save_order(root.path(), {5, 1, 18446744073709551615ULL});
    EXPECT_EQ(readFile(root / "mods/order.txt"), "5\n1\n18446744073709551615\n");
    // Stale siblings left by an earlier save must be gone after the next one.
    writeFile(root / "mods/order.txt.tmp", "stale");
    writeFile(root / "mods/order.txt.previous", "stale");
    save_order(root.path(), {1});
    EXPECT_EQ(readFile(root / "mods/order.txt"), "1\n");
    save_order(root.path(), {});
    // An empty order writes an empty file rather than deleting it.
    EXPECT_EQ(readFile(root / "mods/order.txt"), "");
    EXPECT_FALSE(fs::exists(root / "mods/order.txt.tmp"));
    EXPECT_FALSE(fs::exists(root / "mods/order.txt.previous"));
}

TEST(LoadOrder, SaveRefusesAnOrderPathThatIsNotAFile) {
    TempDir root;
    // An existing directory is neither replaced nor used, and no temporary file is created.
    fs::create_directories(root / "mods/order.txt");
    EXPECT_EQ(error_of([&] { save_order(root.path(), {1}); }), "Mod 排序路径不安全");
    EXPECT_FALSE(fs::exists(root / "mods/order.txt.tmp"));
    EXPECT_TRUE(fs::is_directory(root / "mods/order.txt"));

    fs::remove(root / "mods/order.txt");
    writeFile(root / "target.txt", "keep");
    fs::create_symlink(root / "target.txt", root / "mods/order.txt");
    EXPECT_EQ(error_of([&] { save_order(root.path(), {1}); }), "Mod 排序路径不安全");
    EXPECT_EQ(readFile(root / "target.txt"), "keep") << "nothing written through the link";
    EXPECT_FALSE(fs::exists(root / "mods/order.txt.tmp"));

    TempDir linked;
    fs::create_directories(linked / "real");
    // When mods itself is a link, the save fails with a different message and nothing lands in the
    // linked target.
    fs::create_symlink(linked / "real", linked / "mods");
    EXPECT_EQ(error_of([&] { save_order(linked.path(), {1}); }), "mods 目录不安全");
    EXPECT_TRUE(fs::is_empty(linked / "real"));
}

TEST(LoadOrder, FailedSaveKeepsTheOldOrder) {
    TempDir root;
    save_order(root.path(), {2, 1});
    // The lambda runs with mods made read-only. When that setup cannot run, ran is false and the
    // test is skipped. The error must start with the save-failure prefix and name the temporary
    // file.
    const auto outcome = plexo::testing::runWithReadOnlyFolder(root / "mods", [&]() -> std::string {
        const std::string error = error_of([&] { save_order(root.path(), {1, 2}); });
        if (!error.starts_with("无法保存 Mod 排序：") || error.find("order.txt.tmp：") == std::string::npos)
            return "unexpected error: " + error;
        return "";
    });
    if (!outcome.ran) GTEST_SKIP() << outcome.detail;
    EXPECT_EQ(outcome.detail, "");
    EXPECT_EQ(readFile(root / "mods/order.txt"), "2\n1\n");
    EXPECT_FALSE(fs::exists(root / "mods/order.txt.tmp"));
}

TEST(EnabledState, MarkersAndTheirEdgeCases) {
    TempDir root;
    EXPECT_EQ(read_enabled(root.path()), Ids{}) << "no enabled folder: nothing enabled";
    write_enabled(root.path(), 42);
    // A marker contains its id followed by LF and is written without leaving a .tmp sibling.
    EXPECT_EQ(readFile(root / "mods/enabled/42"), "42\n");
    EXPECT_FALSE(fs::exists(root / "mods/enabled/42.tmp"));
    EXPECT_TRUE(is_enabled(root.path(), 42));
    // Writing a marker that already exists is refused rather than overwritten.
    EXPECT_EQ(error_of([&] { write_enabled(root.path(), 42); }), "Mod 启用状态路径不安全");

    writeFile(root / "mods/enabled/12abc", "");
    writeFile(root / "mods/enabled/notes.txt", "");
    writeFile(root / "mods/enabled/7.tmp", "");
    // Names that are not all digits are skipped, including the leftover-looking "7.tmp".
    EXPECT_EQ(read_enabled(root.path()), Ids{42}) << "names with other characters are ignored";

    // Unlike names with other characters, an all-digit name that is a directory is an error for
    // read_enabled. is_enabled and clear_enabled simply return false for it.
    fs::create_directories(root / "mods/enabled/5");
    EXPECT_FALSE(is_enabled(root.path(), 5));
    EXPECT_EQ(error_of([&] { read_enabled(root.path()); }), "Mod 启用状态文件不安全");
    EXPECT_EQ(error_of([&] { write_enabled(root.path(), 5); }), "Mod 启用状态路径不安全");
    EXPECT_FALSE(clear_enabled(root.path(), 5));
    EXPECT_TRUE(fs::is_directory(root / "mods/enabled/5")) << "a folder is never deleted as a marker";
    fs::remove(root / "mods/enabled/5");

    // An all-digit name above the uint64 range is an error that includes the full path, not a
    // skipped entry.
    writeFile(root / "mods/enabled/99999999999999999999", "");
    EXPECT_EQ(error_of([&] { read_enabled(root.path()); }),
              "Mod 启用状态文件名无效（超出 ID 范围）：" + (root / "mods/enabled/99999999999999999999").string());
    fs::remove(root / "mods/enabled/99999999999999999999");

    EXPECT_TRUE(clear_enabled(root.path(), 42));
    // Clearing a marker returns true only when a marker file was actually removed.
    EXPECT_FALSE(clear_enabled(root.path(), 42)) << "an absent marker counts as a failed clear";
    EXPECT_FALSE(is_enabled(root.path(), 42));
}

TEST(EnabledState, LinkedFoldersAndMarkersAreRefused) {
    TempDir root;
    fs::create_directories(root / "mods");
    fs::create_directories(root / "real");
    // With enabled linked elsewhere, both reading and writing are refused, and the link target
    // stays empty.
    fs::create_symlink(root / "real", root / "mods/enabled");
    EXPECT_EQ(error_of([&] { read_enabled(root.path()); }), "启用状态目录不安全");
    EXPECT_EQ(error_of([&] { write_enabled(root.path(), 1); }), "启用状态目录不安全");
    EXPECT_TRUE(fs::is_empty(root / "real"));
    fs::remove(root / "mods/enabled");

    writeFile(root / "real/file", "x");
    fs::create_directories(root / "mods/enabled");
    // A marker that is a symlink is not treated as enabled, makes read_enabled fail, and is not
    // cleared. Its target file keeps its content.
    fs::create_symlink(root / "real/file", root / "mods/enabled/3");
    EXPECT_FALSE(is_enabled(root.path(), 3));
    EXPECT_EQ(error_of([&] { read_enabled(root.path()); }), "Mod 启用状态文件不安全");
    EXPECT_FALSE(clear_enabled(root.path(), 3));
    EXPECT_EQ(readFile(root / "real/file"), "x");

    // The caller's message appears in the error when the parent folder is missing.
    EXPECT_NE(error_of([&] { ensure_safe_dir(root / "no/such/parent", "消息"); }).find("消息"), std::string::npos);
}

}  // namespace
