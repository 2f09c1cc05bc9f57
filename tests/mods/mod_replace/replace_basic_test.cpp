// Replacing files, the request checks and the planning failures.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "mods/mod_replace/path_key.h"
#include "tests/mods/mod_replace/replace_fixture.h"

namespace mod_replace_test {
namespace {

using mod_replace::FailureKind;
using mod_replace::FailureStage;
using plexo::testing::readFile;
using plexo::testing::writeFile;

// add_pair puts "old <path>" in the game tree and "new <path>" in the mod tree. bytes_copied is 15
// + 20 + 3145745 = 3145780, with the empty file adding 0.
TEST_F(ReplaceTest, ReplacesListedFilesThroughNewInodesAndLeavesTheRestAlone) {
    add_pair("ab/abcdef01");
    add_pair("cd/ef/deep.bytes");
    writeFile(game() / "empty", "old");
    writeFile(mod() / "empty", "");
    const std::string big(3 * 1024 * 1024 + 17, 'x');  // several copy rounds, beyond one 1 MiB buffer
    writeFile(game() / "big", "old");
    writeFile(mod() / "big", big);
    add_pair("unlisted");  // in both trees but not asked for
    writeFile(game() / "game-only", "keep");
    // The inode is recorded so the test can later prove the target was replaced by rename rather
    // than rewritten in place.
    const ino_t old_inode = lstat_of(game() / "ab/abcdef01").st_ino;

    const auto result = run(game(), mod(), Paths{"ab/abcdef01", "cd/ef/deep.bytes", "empty", "big"});

    ASSERT_TRUE(result.failures.empty()) << describe(result);
    EXPECT_EQ(result.replaced, 4u);
    EXPECT_EQ(result.bytes_copied, std::string("new ab/abcdef01").size() + std::string("new cd/ef/deep.bytes").size() + big.size());
    EXPECT_GT(result.elapsed.count(), 0);
    EXPECT_EQ(readFile(game() / "ab/abcdef01"), "new ab/abcdef01");
    EXPECT_EQ(readFile(game() / "cd/ef/deep.bytes"), "new cd/ef/deep.bytes");
    EXPECT_EQ(readFile(game() / "empty"), "");
    EXPECT_EQ(readFile(game() / "big"), big);
    EXPECT_EQ(readFile(game() / "unlisted"), "old unlisted");
    EXPECT_EQ(readFile(game() / "game-only"), "keep");
    EXPECT_NE(lstat_of(game() / "ab/abcdef01").st_ino, old_inode) << "swapped by rename, not rewritten in place";
    EXPECT_EQ(readFile(mod() / "ab/abcdef01"), "new ab/abcdef01") << "the source is only read";
    // No temporary files remain anywhere under the test directory after a successful run.
    EXPECT_TRUE(temp_files(dir_.path()).empty());
}

TEST_F(ReplaceTest, WithoutAListEveryFileOfTheSourceTreeIsReplaced) {
    add_pair("a/one");
    add_pair("b/c/two");
    writeFile(game() / "game-only", "keep");

    // std::nullopt means every file of the source tree is replaced, while files that exist only in
    // the game tree are left alone.
    const auto result = run(game(), mod(), std::nullopt);

    ASSERT_TRUE(result.failures.empty()) << describe(result);
    EXPECT_EQ(result.replaced, 2u);
    EXPECT_EQ(readFile(game() / "a/one"), "new a/one");
    EXPECT_EQ(readFile(game() / "b/c/two"), "new b/c/two");
    EXPECT_EQ(readFile(game() / "game-only"), "keep");
}

TEST_F(ReplaceTest, ListedPathsMatchTheSourceTreeIgnoringAsciiCase) {
    add_pair("ab/File.Bytes");

    // The listed spelling differs only in ASCII case. The source file is found, and the target
    // keeps its original spelling.
    const auto result = run(game(), mod(), Paths{"AB/file.bytes"});

    ASSERT_TRUE(result.failures.empty()) << describe(result);
    EXPECT_EQ(result.replaced, 1u);
    EXPECT_EQ(readFile(game() / "ab/File.Bytes"), "new ab/File.Bytes");
}

TEST_F(ReplaceTest, ManyFilesAreAllReplacedAtEveryParallelism) {
    Paths files;
    for (int i = 0; i < 40; ++i) {
        char rel[32];
        std::snprintf(rel, sizeof rel, "d%d/f%d", i % 7, i);
        add_pair(rel);
        files.push_back(rel);
    }
    // The parallelism values are serial, a few workers, and more workers than the 40 files. Each
    // run replaces all 40 files again.
    for (std::uint64_t parallel : {1u, 4u, 64u}) {
        const auto result = run(game(), mod(), files, parallel);
        ASSERT_TRUE(result.failures.empty()) << describe(result);
        EXPECT_EQ(result.replaced, files.size()) << "max_parallel " << parallel;
    }
    for (const auto& rel : files) EXPECT_EQ(readFile(game() / rel), "new " + rel.string());
    EXPECT_TRUE(temp_files(dir_.path()).empty());
}

TEST_F(ReplaceTest, AnEmptyListCompletesAtOnceWithoutLookingAtTheRoots) {
    // Neither root exists, yet an empty list succeeds at once, so the roots are not checked when
    // there is nothing to do.
    auto state = mod_replace::replace_files(dir_ / "no-such-game", dir_ / "no-such-mod", Paths{}, 4);
    EXPECT_TRUE(state->done()) << "completed before replace_files returned";
    const auto result = state->wait();
    EXPECT_EQ(result.replaced, 0u);
    EXPECT_TRUE(result.failures.empty()) << describe(result);
}

TEST_F(ReplaceTest, BadRequestsFailAtOnceAndTouchNothing) {
    add_pair("a/b.bytes");
    const auto before = snapshotTree(dir_.path());
    struct Case {
        const char* name;
        Paths files;
        std::uint64_t parallel;
    };
    // The last two cases are duplicates only after path_key folds ASCII case and turns backslashes
    // into slashes.
    const Case cases[] = {
        {"zero parallelism", {"a/b.bytes"}, 0},
        {"climbs out", {"../outside"}, 4},
        {"absolute", {"/etc/passwd"}, 4},
        {"dot element", {"a/./b.bytes"}, 4},
        {"doubled slash", {"a//b.bytes"}, 4},
        {"trailing slash", {"a/"}, 4},
        {"empty path", {""}, 4},
        {"backslash dot-dot", {"a\\..\\..\\x"}, 4},
        {"same key twice", {"a/b.bytes", "A/B.BYTES"}, 4},
        {"backslash spelling of a listed path", {"a/b.bytes", "a\\b.bytes"}, 4},
    };
    for (const Case& c : cases) {
        auto state = mod_replace::replace_files(game(), mod(), c.files, c.parallel);
        // Request errors are settled before replace_files returns, so the state is already done.
        EXPECT_TRUE(state->done()) << c.name;
        const auto result = state->wait();
        ASSERT_EQ(result.failures.size(), 1u) << c.name << ": " << describe(result);
        EXPECT_EQ(result.failures[0].kind, FailureKind::invalid_request) << c.name;
        EXPECT_EQ(result.failures[0].stage, FailureStage::request) << c.name;
        EXPECT_EQ(result.replaced, 0u) << c.name;
    }
    EXPECT_EQ(snapshotTree(dir_.path()), before);
}

TEST_F(ReplaceTest, AListedFileMissingFromTheSourceGivesOneFailureAndReplacesNothing) {
    add_pair("a/one");
    add_pair("a/two");
    writeFile(game() / "a/three", "old a/three");  // no source copy
    const auto before = snapshotTree(game());

    // One listed file lacks a source copy. Planning is all-or-nothing, so a/one and a/two are not
    // replaced either.
    const auto result = run(game(), mod(), Paths{"a/one", "a/three", "a/two"});

    ASSERT_EQ(result.failures.size(), 1u) << describe(result);
    EXPECT_EQ(result.failures[0].kind, FailureKind::source_missing);
    EXPECT_EQ(result.failures[0].stage, FailureStage::source);
    EXPECT_EQ(result.failures[0].target.filename(), "three");
    EXPECT_EQ(result.replaced, 0u);
    EXPECT_EQ(snapshotTree(game()), before);
}

// Each case breaks one thing; planning must stop before any file (including the good ones) is written.
TEST_F(ReplaceTest, PlanningFailuresEndTheTaskBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        void (*arrange)(const fs::path& game, const fs::path& mod);
        FailureKind kind;
        FailureStage stage;
    };
    const Case cases[] = {
        {"target missing", [](const fs::path& g, const fs::path& m) { writeFile(m / "z/x", "new"); fs::create_directories(g / "z"); },
         FailureKind::target_missing, FailureStage::target},
        {"target is a folder", [](const fs::path& g, const fs::path& m) { writeFile(m / "z/x", "new"); fs::create_directories(g / "z/x"); },
         FailureKind::target_is_directory, FailureStage::target},
        {"folder on the way missing", [](const fs::path&, const fs::path& m) { writeFile(m / "z/x", "new"); },
         FailureKind::path_missing, FailureStage::target},
        {"file where a folder should be", [](const fs::path& g, const fs::path& m) { writeFile(m / "z/x", "new"); writeFile(g / "z", "file"); },
         FailureKind::path_missing, FailureStage::target},
        {"FIFO in the source tree",
         [](const fs::path& g, const fs::path& m) { writeFile(g / "z/x", "old"); fs::create_directories(m / "z"); ::mkfifo((m / "z/x").c_str(), 0600); },
         FailureKind::unsupported_type, FailureStage::source},
        {"two targets that are one file",
         [](const fs::path& g, const fs::path& m) {
             // The hard link makes z/x and z/y the same file, so the two listed targets collide.
             writeFile(g / "z/x", "old"); fs::create_hard_link(g / "z/x", g / "z/y");
             writeFile(m / "z/x", "new x"); writeFile(m / "z/y", "new y");
         },
         FailureKind::duplicate_target, FailureStage::target},
    };
    for (const Case& c : cases) {
        plexo::testing::TempDir dir;
        const fs::path g = dir / "game", m = dir / "mod";
        // Every case includes a valid "good" pair, so the snapshot check proves that the valid
        // file was not written either.
        writeFile(g / "good", "old good");
        writeFile(m / "good", "new good");
        c.arrange(g, m);
        Paths files{"good"};
        // The list is built from the mod tree, so the FIFO and every source-only file are
        // included, and each case's broken entry is asked for.
        for (auto it = fs::recursive_directory_iterator(m); it != fs::recursive_directory_iterator(); ++it) {
            if (!it->is_directory() && it->path().filename() != "good") files.push_back(it->path().lexically_relative(m));
        }
        const auto before = snapshotTree(g);

        const auto result = run(g, m, files);

        ASSERT_EQ(result.failures.size(), 1u) << c.name << ": " << describe(result);
        EXPECT_EQ(result.failures[0].kind, c.kind) << c.name << ": " << describe(result);
        EXPECT_EQ(result.failures[0].stage, c.stage) << c.name << ": " << describe(result);
        EXPECT_EQ(result.replaced, 0u) << c.name;
        EXPECT_EQ(snapshotTree(g), before) << c.name;
        EXPECT_TRUE(temp_files(dir.path()).empty()) << c.name;
    }
}

TEST_F(ReplaceTest, MissingOrWrongRootsAreReportedAtTheRootStage) {
    add_pair("x");
    writeFile(dir_ / "plain-file", "not a folder");
    struct Case {
        const char* name;
        fs::path target, source;
        FailureKind kind;
    };
    // Problems with the target root are reported as path_missing, and problems with the source
    // root as source_root_missing, both at the root stage.
    const Case cases[] = {
        {"target root missing", dir_ / "nowhere", mod(), FailureKind::path_missing},
        {"target root is a file", dir_ / "plain-file", mod(), FailureKind::path_missing},
        {"source root missing", game(), dir_ / "nowhere", FailureKind::source_root_missing},
        {"source root is a file", game(), dir_ / "plain-file", FailureKind::source_root_missing},
    };
    for (const Case& c : cases) {
        const auto result = run(c.target, c.source, Paths{"x"});
        ASSERT_EQ(result.failures.size(), 1u) << c.name << ": " << describe(result);
        EXPECT_EQ(result.failures[0].kind, c.kind) << c.name;
        EXPECT_EQ(result.failures[0].stage, FailureStage::root) << c.name;
    }
    // None of the root failures touched the valid game file.
    EXPECT_EQ(readFile(game() / "x"), "old x");
}

TEST(PathKey, FoldsAsciiCaseAndBackslashesOnly) {
    // Only ASCII letters are lowered and backslashes become slashes; É is left as it is.
    EXPECT_EQ(mod_replace::path_key("AB\\Cd/É.BYTES"), "ab/cd/É.bytes");
    EXPECT_TRUE(mod_replace::is_safe_relative_path("0000/ab/abcdef01"));
    // ".." inside a longer name and a leading dot are allowed; only a ".." path element is
    // refused.
    EXPECT_TRUE(mod_replace::is_safe_relative_path("a..b/.hidden"));
    EXPECT_FALSE(mod_replace::is_safe_relative_path("a/../b"));
}

}  // namespace
}  // namespace mod_replace_test
