// Where start.ini and the store live: the rule as a table, the facts read from a real folder (a
// read-only mount stops root too), and opening the folder: created private, a build tree's store moved
// into it once, and never split or doubled.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/util/data_folder.h"
#include "tests/support/restricted_child.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using core::util::DataFolderKind;
using plexo::testing::TempDir;
using plexo::testing::writeFile;

// Each row is the facts chooseDataFolder sees and the kind and folder it must return, with the
// program directory fixed at /opt/p. A build tree goes to the user data home even when writable
// and even when it already holds start.ini and mods/. A read-only folder goes there too, unless it
// holds start.ini or a store. "/home/u/xdg/" gives "/home/u/xdg/plexo" with no doubled slash; an
// unset, empty or relative XDG_DATA_HOME falls back to home + /.local/share/plexo. With an empty
// or relative home and no usable XDG_DATA_HOME, the program directory is kept.
TEST(DataFolderRule, ChoosesThePortableFolderOrTheUserDataHome) {
    struct Case {
        const char* what;
        bool writable, start_ini, store, build_tree;
        std::optional<std::string> xdg;
        const char* home;
        DataFolderKind kind;
        const char* folder;
    };
    const std::optional<std::string> unset;
    const Case cases[] = {
        {"writable program directory", true, false, false, false, "/home/u/xdg", "/home/u", DataFolderKind::ProgramDirectory, "/opt/p"},
        {"build tree", true, false, false, true, "/home/u/xdg", "/home/u", DataFolderKind::UserDataHome, "/home/u/xdg/plexo"},
        {"build tree already holding a store", true, true, true, true, unset, "/home/u", DataFolderKind::UserDataHome, "/home/u/.local/share/plexo"},
        {"read-only program directory", false, false, false, false, "/home/u/xdg", "/home/u", DataFolderKind::UserDataHome, "/home/u/xdg/plexo"},
        {"read-only, holding start.ini", false, true, false, false, "/home/u/xdg", "/home/u", DataFolderKind::ProgramDirectory, "/opt/p"},
        {"read-only, holding mods/", false, false, true, false, "/home/u/xdg", "/home/u", DataFolderKind::ProgramDirectory, "/opt/p"},
        {"XDG_DATA_HOME unset", false, false, false, false, unset, "/home/u", DataFolderKind::UserDataHome, "/home/u/.local/share/plexo"},
        {"XDG_DATA_HOME empty", false, false, false, false, "", "/home/u", DataFolderKind::UserDataHome, "/home/u/.local/share/plexo"},
        {"XDG_DATA_HOME relative", false, false, false, false, "data", "/home/u", DataFolderKind::UserDataHome, "/home/u/.local/share/plexo"},
        {"XDG_DATA_HOME with a trailing slash", false, false, false, false, "/home/u/xdg/", "/home/u", DataFolderKind::UserDataHome, "/home/u/xdg/plexo"},
        {"no home and no XDG_DATA_HOME", false, false, false, true, unset, "", DataFolderKind::ProgramDirectory, "/opt/p"},
        {"relative home", false, false, false, false, unset, "u", DataFolderKind::ProgramDirectory, "/opt/p"},
    };
    // Every field is set from the row, so no case inherits another's facts; streaming c.what makes
    // a failing row name itself.
    for (const Case& c : cases) {
        core::util::DataFolderFacts facts;
        facts.program_dir = "/opt/p";
        facts.program_dir_writable = c.writable;
        facts.has_start_ini = c.start_ini;
        facts.has_store = c.store;
        facts.build_tree = c.build_tree;
        facts.xdg_data_home = c.xdg;
        facts.home = c.home;
        const core::util::DataFolderChoice choice = core::util::chooseDataFolder(facts);
        EXPECT_EQ(choice.kind, c.kind) << c.what;
        EXPECT_EQ(choice.folder, fs::path(c.folder)) << c.what;
    }
}

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
public:
    // The old value is read before anything changes so the destructor can put it back; a nullopt
    // value unsets the variable rather than setting it empty.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // A variable that was absent when the object was made is unset again, not left set to an empty
    // string.
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; both uses pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// Members are made in declaration order: the temporary folder, the paths under it, then HOME
// pointed at the temporary home and XDG_DATA_HOME unset, so the user data home the code picks is
// data_home. Destruction runs in reverse, restoring the environment before the temporary folder
// goes.
class DataFolderOnDisk : public ::testing::Test {
protected:
    // Both folders must exist before each test: facts are gathered from the program folder, and
    // the data home is created under the home.
    void SetUp() override {
        fs::create_directories(program);
        fs::create_directories(home);
    }
    // The file named by kBuildTreeMarker in the program folder is what makes it count as a build
    // tree; its content is not what is checked.
    void markBuildTree() const { writeFile(program / std::string(core::util::kBuildTreeMarker), "build tree\n"); }

    TempDir temp;
    fs::path program = temp / "program";
    fs::path home = temp / "home";
    fs::path data_home = home / ".local/share/plexo";
    ScopedEnv home_env{"HOME", home.string()};
    ScopedEnv xdg_env{"XDG_DATA_HOME", std::nullopt};
};

// An empty writable program folder gives none of the three flags, and home and XDG_DATA_HOME come
// from the environment the fixture set. Adding start.ini, a mods/ folder (the store) and the
// marker turns all three on in a fresh gather.
TEST_F(DataFolderOnDisk, FactsComeFromTheFolder) {
    auto facts = core::util::gatherDataFolderFacts(program);
    EXPECT_TRUE(facts.program_dir_writable);
    EXPECT_FALSE(facts.has_start_ini || facts.has_store || facts.build_tree);
    EXPECT_EQ(facts.home, home);
    EXPECT_FALSE(facts.xdg_data_home.has_value());

    writeFile(program / "start.ini", "");
    fs::create_directory(program / "mods");
    markBuildTree();
    facts = core::util::gatherDataFolderFacts(program);
    EXPECT_TRUE(facts.has_start_ini && facts.has_store && facts.build_tree);
}

TEST_F(DataFolderOnDisk, ReadOnlyProgramDirectoryStopsRootToo) {
    writeFile(temp / "portable/start.ini", "");
    const auto outcome = plexo::testing::runWithReadOnlyFolder(temp.path(), [&]() -> std::string {
        const auto facts = core::util::gatherDataFolderFacts(program);
        if (facts.program_dir_writable) return "a read-only program directory was judged writable";
        if (core::util::chooseDataFolder(facts).folder != data_home) return "the data home was not chosen";
        const core::util::DataFolder portable = core::util::openDataFolder(temp / "portable");
        if (portable.folder != temp / "portable") return "a read-only folder holding start.ini was left";
        if (!portable.read_only) return "the read-only data folder was not reported as such";
        if (portable.user_data_home != data_home) return "the user data home is not named for moving the data there";
        const std::string notice = core::util::readOnlyDataFolderNotice(portable);
        // The notice must carry the read-only folder's path directly followed by the fixed phrase,
        // and the data home path anywhere.
        if (notice.find((temp / "portable").string() + " 是只读的") == std::string::npos ||
            notice.find(data_home.string()) == std::string::npos)
            return "the notice does not name the read-only folder and where the data can go: " + notice;
        return "";
    });
    // ran is false only when the machine refused the restriction, which makes the test a skip
    // rather than a failure.
    if (!outcome.ran) GTEST_SKIP() << outcome.detail;
    EXPECT_EQ(outcome.detail, "");
}

// Opening creates the data home with exactly 0700 (owner-only) permissions, and a writable data
// folder yields no notices and an empty read-only notice.
TEST_F(DataFolderOnDisk, UserDataHomeIsCreatedPrivate) {
    markBuildTree();  // a build tree takes the user data home even when its folder is writable
    const core::util::DataFolder folder = core::util::openDataFolder(program);
    EXPECT_EQ(folder.kind, DataFolderKind::UserDataHome);
    EXPECT_EQ(folder.folder, data_home);
    EXPECT_TRUE(folder.notices.empty());
    EXPECT_FALSE(folder.read_only);
    EXPECT_EQ(core::util::readOnlyDataFolderNotice(folder), "");
    struct stat st {};
    ASSERT_EQ(::stat(data_home.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((home / ".local").c_str(), &st), 0);
    // Only the group and other bits of the base folder .local are checked, and it must have none
    // of them.
    EXPECT_EQ(st.st_mode & 0077, 0u) << "missing base folders are created private as well";
}

// The build tree's store (mods/, downloads/ and start.ini) is moved whole into the data home on
// the first open, with one notice naming the data home, contents kept byte for byte and nothing
// left in the program folder. The second open finds no store in the build tree, so it moves
// nothing and gives no notice.
TEST_F(DataFolderOnDisk, BuildTreeStoreIsMovedOnceWithANotice) {
    markBuildTree();
    writeFile(program / "start.ini", "game_user_dir=/g\n");
    writeFile(program / "mods/backup/files/0000/ab/original", "the game's original");
    writeFile(program / "downloads/a.zip", "zip");

    const core::util::DataFolder first = core::util::openDataFolder(program);
    EXPECT_EQ(first.kind, DataFolderKind::UserDataHome);
    EXPECT_EQ(first.folder, data_home);
    ASSERT_EQ(first.notices.size(), 1u);
    EXPECT_NE(first.notices[0].find("已把构建目录中的 Mod 存储（mods、downloads、start.ini）移到数据目录 " + data_home.string()),
              std::string::npos)
        << first.notices[0];
    EXPECT_EQ(plexo::testing::readFile(data_home / "mods/backup/files/0000/ab/original"), "the game's original");
    EXPECT_EQ(plexo::testing::readFile(data_home / "start.ini"), "game_user_dir=/g\n");
    EXPECT_TRUE(fs::exists(data_home / "downloads/a.zip"));
    EXPECT_FALSE(fs::exists(program / "mods") || fs::exists(program / "start.ini") || fs::exists(program / "downloads"));

    const core::util::DataFolder second = core::util::openDataFolder(program);
    EXPECT_EQ(second.folder, data_home);
    EXPECT_TRUE(second.notices.empty()) << "the move happens once";
}

// When the data home already holds part of a store, here start.ini, nothing is merged: the build
// tree's store stays in use as the program directory, and the single notice asks for a manual
// merge.
TEST_F(DataFolderOnDisk, BuildTreeStoreStaysWhenTheDataHomeHasOneToo) {
    markBuildTree();
    writeFile(program / "mods/order.txt", "build tree");
    writeFile(program / "start.ini", "build tree");
    writeFile(data_home / "start.ini", "data home");

    const core::util::DataFolder folder = core::util::openDataFolder(program);
    EXPECT_EQ(folder.kind, DataFolderKind::ProgramDirectory);
    EXPECT_EQ(folder.folder, program);
    ASSERT_EQ(folder.notices.size(), 1u);
    EXPECT_NE(folder.notices[0].find("需要手动合并"), std::string::npos) << folder.notices[0];
    // Nothing moved: not even mods/, which the data home lacks, so the build tree's store stays whole.
    EXPECT_EQ(plexo::testing::readFile(program / "mods/order.txt"), "build tree");
    EXPECT_EQ(plexo::testing::readFile(data_home / "start.ini"), "data home");
    EXPECT_FALSE(fs::exists(data_home / "mods"));
}

// With the data home read-only the move fails; the program folder stays the data folder, both
// store parts remain there, and one notice reports the failure.
TEST_F(DataFolderOnDisk, FailedMoveLeavesTheBuildTreeStoreInUse) {
    markBuildTree();
    writeFile(program / "mods/order.txt", "1\n");
    writeFile(program / "start.ini", "x");
    fs::create_directories(data_home);
    // The data home on a read-only mount: the first rename fails and nothing may have moved.
    const auto outcome = plexo::testing::runWithReadOnlyFolder(data_home, [&]() -> std::string {
        const core::util::DataFolder folder = core::util::openDataFolder(program);
        if (folder.folder != program) return "the store left the build tree although it could not be moved";
        // find returning 0 requires the notice to begin with the failure phrase, not merely
        // contain it.
        if (folder.notices.size() != 1 || folder.notices[0].find("无法把构建目录中的 Mod 存储移到数据目录") != 0)
            return "no notice of the failed move";
        if (!fs::exists(program / "mods/order.txt") || !fs::exists(program / "start.ini")) return "the store was split";
        return "";
    });
    if (!outcome.ran) GTEST_SKIP() << outcome.detail;
    EXPECT_EQ(outcome.detail, "");
}

// programFilePaths gives exactly two candidates: one beside the executable and one under the
// install prefix's share/plexo. For an executable in /usr/bin these would be
// /usr/bin/data/folder_index.txt and /usr/share/plexo/data/folder_index.txt, so the first's
// grandparent equals the second's fourth ancestor plus bin. findProgramFile returns the first
// candidate that exists, or an empty path when none does.
TEST(ProgramFiles, FoundBesideTheExecutableOrInTheInstalledShareFolder) {
    const auto candidates = core::util::programFilePaths("data/folder_index.txt");
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].parent_path().parent_path(), candidates[1].parent_path().parent_path().parent_path().parent_path() / "bin");
    EXPECT_EQ(candidates[1].parent_path().parent_path().filename(), "plexo");
    EXPECT_EQ(candidates[1].parent_path().parent_path().parent_path().filename(), "share");
    // The build copies data/ beside the executables.
    EXPECT_EQ(core::util::findProgramFile("data/folder_index.txt"), candidates[0]);
    EXPECT_TRUE(core::util::findProgramFile("data/no-such-file").empty());
}

}  // namespace
