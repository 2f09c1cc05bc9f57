/*
 * Tests scan_legacy_mods, which lists the mod folders directly under a legacy smod directory, plus
 * legacy_smod_candidates and legal_legacy_name, which find that directory and vet entry names.
 * Each test builds a tree inside a TempDir, scans it once, and checks the four LegacyImportScan
 * fields together: ok, the sorted folders, the user-facing message and the log. A success has ok
 * set and an empty message and log. "Nothing to import" clears ok and leaves every other field
 * empty. A refusal clears ok, returns no folders, and logs exactly kLegacyImportFailedPrefix
 * followed by the message.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mods/legacy_import.h"
#include "tests/support/temp_dir.h"
#include "tests/support/skip_policy.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::mods;
using plexo::testing::TempDir;
using plexo::testing::writeFile;

// Every test gets a fresh smod directory whose path includes a non-ASCII component, so paths with
// multi-byte names are exercised throughout.
class LegacyImport : public ::testing::Test {
protected:
    TempDir dir;
    fs::path smod = dir / "Plexo工具箱/mod/smod";

    void SetUp() override { fs::create_directories(smod); }
    // The file sits two levels inside the mod folder, and its content includes the mod name, so
    // each helper-built mod has real nested content.
    void mod(const std::string& name) { writeFile(smod / name / "0000/3a/3a1b2c3d", "data " + name); }
};

TEST_F(LegacyImport, CollectsEveryModFolderSortedIgnoringFilesAndLinks) {
    mod("b 青眼白龙");
    mod("a-first");
    writeFile(smod / "readme.txt", "not a mod");
    fs::create_directories(dir / "elsewhere/0000");
    // The link points at a folder shaped like a mod, yet it must not be listed; only real
    // directories count.
    fs::create_directory_symlink(dir / "elsewhere", smod / "linked");
    const LegacyImportScan scan = scan_legacy_mods(smod);
    EXPECT_TRUE(scan.ok) << scan.message;
    // Sorted order puts "a-first" before the "b …" folder because 'a' < 'b'. The readme file and
    // the linked folder are both dropped.
    EXPECT_EQ(scan.folders, (std::vector<fs::path>{smod / "a-first", smod / "b 青眼白龙"}));
    EXPECT_EQ(scan.message, "");
    EXPECT_TRUE(scan.log.empty());
}

// Nothing to import is not an error: the caller asks for another folder without showing a message.
TEST_F(LegacyImport, NothingToImportEndsWithoutAMessage) {
    writeFile(smod / "only-a-file.zip", "zip");
    // Four inputs that hold no mod folders: smod containing only a zip, a link to smod (not
    // followed), a plain file, and a missing path.
    fs::create_directory_symlink(smod, dir / "smod-link");
    writeFile(dir / "plain-file", "x");
    for (const fs::path& folder : {smod, dir / "smod-link", dir / "plain-file", dir / "missing"}) {
        SCOPED_TRACE(folder.string());
        const LegacyImportScan scan = scan_legacy_mods(folder);
        EXPECT_FALSE(scan.ok);
        EXPECT_EQ(scan.message, "");
        EXPECT_TRUE(scan.log.empty());
        EXPECT_TRUE(scan.folders.empty());
    }
}

// Each case gets its own TempDir, and one bad entry must refuse the whole scan, even when other
// mods are valid.
TEST_F(LegacyImport, EachLimitAndBadEntryEndsTheImportWithItsMessage) {
    struct Case {
        const char* name;
        void (*arrange)(const fs::path& smod, const fs::path& outside);
        std::string message;
    };
    const std::vector<Case> cases{
        {"1001 folders",
         [](const fs::path& smod, const fs::path&) {
             // This is one folder over the limit; ExactlyTheLimitsPass shows that 1000 folders are
             // accepted.
             for (int i = 0; i < 1001; ++i) fs::create_directory(smod / ("mod" + std::to_string(i)));
         },
         "老版本 Mod 数量超过 1000 个，请分批迁移。"},
        {"a link inside a mod",
         [](const fs::path& smod, const fs::path& outside) {
             writeFile(smod / "good/0000/a", "a");
             writeFile(outside / "secret", "s");
             fs::create_directories(smod / "linking/0000");
             // The link points outside the scanned tree. The message names only the mod folder
             // ("linking"), not the path inside it, and the valid "good" mod does not rescue the
             // scan.
             fs::create_symlink(outside / "secret", smod / "linking/0000/secret");
         },
         "Mod 目录中只允许普通文件和目录：linking"},
        {"a control character in a name",
         [](const fs::path& smod, const fs::path&) { fs::create_directories(smod / "bad\tname/0000"); },
         "老版本 Mod 目录包含非法名称：bad\tname"},
        {"a DEL byte in a name",
         [](const fs::path& smod, const fs::path&) { fs::create_directories(smod / "bad\x7fname"); },
         "老版本 Mod 目录包含非法名称：bad\x7fname"},
        {"more than 20 GiB (a sparse file)",
         [](const fs::path& smod, const fs::path&) {
             writeFile(smod / "huge/0000/big", "");
             // resize_file makes a sparse file, so a size just above kLegacyImportMaxBytes needs
             // almost no real disk space.
             fs::resize_file(smod / "huge/0000/big", kLegacyImportMaxBytes + 1);
         },
         "Mod 目录过大：huge"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir case_dir;
        const fs::path case_smod = case_dir / "smod";
        fs::create_directories(case_smod);
        // The "outside" sibling gives the link case a target that lies outside the scanned smod.
        fs::create_directories(case_dir / "outside");
        c.arrange(case_smod, case_dir / "outside");
        const LegacyImportScan scan = scan_legacy_mods(case_smod);
        EXPECT_FALSE(scan.ok);
        EXPECT_TRUE(scan.folders.empty());
        EXPECT_EQ(scan.message, c.message);
        // The log holds exactly one entry, the prefix followed by the same message returned to the
        // caller.
        EXPECT_EQ(scan.log, std::vector<std::string>{kLegacyImportFailedPrefix + c.message});
    }
}

// Boundary case that pairs with the 1001-folder and max-plus-one cases: exactly 1000 folders and a
// file of exactly kLegacyImportMaxBytes pass, so both limits are inclusive. The other 999 mods are
// empty folders, so empty folders are accepted.
TEST_F(LegacyImport, ExactlyTheLimitsPass) {
    for (int i = 0; i < 1000; ++i) fs::create_directory(smod / ("mod" + std::to_string(i)));
    writeFile(smod / "mod0/0000/big", "");
    fs::resize_file(smod / "mod0/0000/big", kLegacyImportMaxBytes);
    const LegacyImportScan scan = scan_legacy_mods(smod);
    EXPECT_TRUE(scan.ok) << scan.message;
    EXPECT_EQ(scan.folders.size(), 1000u);
}

TEST_F(LegacyImport, UnreadableFoldersNameTheFolderAndTheSystemError) {
    // Root ignores permission bits, so a locked folder would still be readable and the test would
    // prove nothing.
    if (::geteuid() == 0) GTEST_SKIP() << plexo::testing::lacks("unprivileged-user", "permission bits do not stop root");
    mod("locked");
    // Only the folder inside the mod is locked, so the failure comes from walking a mod. The
    // message names the mod by its short name, followed by the system error text.
    fs::permissions(smod / "locked/0000", fs::perms::none);
    const LegacyImportScan inner = scan_legacy_mods(smod);
    // Permissions are restored before the expectations run, so TempDir can still remove the tree
    // whatever the result.
    fs::permissions(smod / "locked/0000", fs::perms::owner_all);
    EXPECT_EQ(inner.message, "无法遍历 Mod 目录：locked：Permission denied");

    // With smod itself unreadable, the message uses a different prefix and the full smod path
    // instead of a mod name.
    fs::permissions(smod, fs::perms::none);
    const LegacyImportScan outer = scan_legacy_mods(smod);
    fs::permissions(smod, fs::perms::owner_all);
    EXPECT_EQ(outer.message, "无法遍历老版本 Mod 目录：" + smod.string() + "：Permission denied");
    EXPECT_EQ(outer.log, std::vector<std::string>{kLegacyImportFailedPrefix + outer.message});
}

TEST_F(LegacyImport, CancelledScanReturnsNothing) {
    mod("a");
    // The flag is already set before the call, so the scan stops at once and reports like "nothing
    // to import": no folders and no message.
    std::atomic<bool> cancel{true};
    const LegacyImportScan scan = scan_legacy_mods(smod, &cancel);
    EXPECT_FALSE(scan.ok);
    EXPECT_TRUE(scan.folders.empty());
    EXPECT_EQ(scan.message, "");
}

TEST(LegacyImportLocation, WinePrefixDriveDThenMountsThenHome) {
    // The order is: drive d: under the wine prefix's dosdevices, then each mount point as given,
    // then home. The duplicate "/" mount shows up only once, in its first position.
    const auto candidates = legacy_smod_candidates("/home/deck/.wine", {"/", "/run/media/sd", "/"}, "/home/deck");
    EXPECT_EQ(candidates, (std::vector<fs::path>{"/home/deck/.wine/dosdevices/d:/Plexo工具箱/mod/smod",
                                                 "/Plexo工具箱/mod/smod", "/run/media/sd/Plexo工具箱/mod/smod",
                                                 "/home/deck/Plexo工具箱/mod/smod"}));
    // Spaces and non-ASCII letters are legal, while ".." is refused.
    EXPECT_TRUE(legal_legacy_name("模组 1"));
    EXPECT_FALSE(legal_legacy_name(".."));
}

}  // namespace
