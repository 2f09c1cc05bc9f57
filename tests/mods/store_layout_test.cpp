/*
 * Tests next_mod_id, which returns one more than the largest id named by a mod folder, a manifest
 * in the backup folder or a leftover of a killed operation, and the paths StoreLayout builds. A
 * name counts only when its digits fit in 64 bits, and a manifest only with a lower-case ".json"
 * suffix. It throws an InstallError, code 4, when the largest id is already the 64-bit maximum or
 * when a root folder is missing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "mods/install_error.h"
#include "mods/store_layout.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::mods;
using plexo::testing::TempDir;
using plexo::testing::writeFile;

class NextModId : public ::testing::Test {
protected:
    // Both roots must exist, because a missing folder makes next_mod_id throw.
    void SetUp() override {
        fs::create_directories(store.mod_root());
        fs::create_directories(store.backup_root());
    }
    void mod_folder(const std::string& name) { fs::create_directory(store.mod_root() / name); }
    void manifest(const std::string& name) { writeFile(store.backup_root() / name, "{}"); }
    std::uint64_t next() { return next_mod_id(store.mod_root(), store.backup_root()); }

    TempDir dir;
    StoreLayout store{dir.path()};
};

TEST_F(NextModId, EmptyStoreStartsAtOne) { EXPECT_EQ(next(), 1u); }

// The largest id seen is 9, from 9.json, so the next is 10. Folder 7 and manifest 7 name the same
// id.
TEST_F(NextModId, FoldersAndManifestsBothCount) {
    mod_folder("3");
    mod_folder("7");
    manifest("7.json");
    manifest("9.json");
    EXPECT_EQ(next(), 10u);
}

TEST_F(NextModId, OnlyNamesOfAnIdCount) {
    // Leading zeros still parse, so only this name counts, and 12 + 1 = 13.
    mod_folder("0012");                  // counts as 12
    mod_folder("0012a");
    mod_folder(".installing-");
    mod_folder("99999999999999999999");  // beyond 64 bits: skipped
    manifest("60.JSON");                 // the extension is case-sensitive
    manifest("61.json.tmp");
    manifest(".json");
    manifest(".uninstall-62.json.tmp");
    EXPECT_EQ(next(), 13u);
    // A link named "20" counts even though it points at folder 0012, so the next id becomes 21.
    fs::create_directory_symlink(store.mod_root() / "0012", store.mod_root() / "20");
    EXPECT_EQ(next(), 21u);
}

// Whatever a killed install or uninstall left blocks its ID: a new mod with that ID would inherit the
// leftover marker or be refused its own uninstall.
TEST_F(NextModId, LeftoversOfAnIdBlockIt) {
    // Cases run in order on one store, so each leftover's id must exceed the ids of all earlier
    // cases for its expected value to hold.
    struct Case {
        const char* what;
        std::function<void()> make;
        std::uint64_t next;
    };
    const Case cases[] = {
        {"staging folder", [&] { mod_folder(".installing-40"); }, 41},
        {"uninstall folder", [&] { mod_folder(".uninstall-41"); }, 42},
        {"uninstall manifest", [&] { manifest(".uninstall-42.json"); }, 43},
        {"a file where a mod folder goes", [&] { writeFile(store.mod_root() / "50", "x"); }, 51},
        {"a folder where a manifest goes", [&] { fs::create_directory(store.backup_root() / "51.json"); }, 52},
        {"transaction folder", [&] { fs::create_directories(store.transaction_dir(60)); }, 61},
        {"enabled marker", [&] {
             fs::create_directories(store.enabled_root());
             writeFile(store.enabled_marker(70), "70\n");
         }, 71},
    };
    for (const Case& c : cases) {
        c.make();
        EXPECT_EQ(next(), c.next) << c.what;
    }
}

TEST_F(NextModId, RefusesWhenNoIdIsLeftOrAFolderIsMissing) {
    // A folder named with the largest 64-bit value leaves no id above it.
    mod_folder("18446744073709551615");
    try {
        next();
        ADD_FAILURE();
    } catch (const InstallError& e) {
        EXPECT_STREQ(e.what(), "无法确定下一个 Mod ID");
        EXPECT_EQ(e.code(), 4);
    }
    fs::remove(store.mod_root() / "18446744073709551615");
    // The largest id seen is one below the maximum, so the maximum itself is still handed out.
    manifest("18446744073709551614.json");
    EXPECT_EQ(next(), 18446744073709551615ull);
    // Without the backup root the scan cannot complete, so it throws.
    fs::remove_all(store.backup_root());
    EXPECT_THROW(next(), InstallError);
}

// Every path sits below the given program folder, with ids written in decimal.
TEST(StoreLayout, PathsBelowTheProgramDirectory) {
    const StoreLayout store{"/opt/plexo"};
    EXPECT_EQ(store.mod_dir(12), "/opt/plexo/mods/mod/12");
    EXPECT_EQ(store.staging_dir(12), "/opt/plexo/mods/mod/.installing-12");
    EXPECT_EQ(store.manifest_path(12), "/opt/plexo/mods/backup/12.json");
    EXPECT_EQ(store.shared_root(), "/opt/plexo/mods/backup/files/0000");
    EXPECT_EQ(store.transaction_dir(12), "/opt/plexo/mods/backup/.transactions/12");
    EXPECT_EQ(store.enabled_marker(3), "/opt/plexo/mods/enabled/3");
    EXPECT_EQ(store.order_file(), "/opt/plexo/mods/order.txt");
    EXPECT_EQ(store.thumbnail_cache_dir(), "/opt/plexo/mods/cache/thumbnails");
}

}  // namespace
