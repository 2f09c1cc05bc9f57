// No symbolic link is followed or written through, in the roots or in the trees, whether it is
// there when the task is planned or planted while it runs.

#include <cstdio>

#include "tests/mods/mod_replace/replace_fixture.h"

namespace mod_replace_test {
namespace {

using mod_replace::FailureKind;
using mod_replace::FailureStage;
using plexo::testing::readFile;
using plexo::testing::writeFile;

// A fresh game and mod folder with "a/b/target" and "a/good" ("old" and "new"), and an outside folder
// with "a/b/target" and "target" for planted links to point at.
struct LinkScene {
    // Each case builds its own scene in a fresh TempDir, so links planted by one case cannot reach
    // the next. Unlike the fixture, the roots here have no "0000" level.
    LinkScene() {
        for (const char* rel : {"a/b/target", "a/good"}) {
            writeFile(game / rel, "old");
            writeFile(mod / rel, "new");
        }
        writeFile(outside / "a/b/target", "outside");
        writeFile(outside / "target", "outside");
    }

    plexo::testing::TempDir dir;
    // dir is declared before the paths built from it, so it is constructed first and game, mod and
    // outside can use it.
    fs::path game = dir / "game", mod = dir / "mod", outside = dir / "outside";
};

// Adds the two fixture files under the fixture's own game() and mod() roots for the tests that use
// those roots directly.
class LinkTest : public ReplaceTest {
protected:
    void SetUp() override {
        add_pair("a/b/target");
        add_pair("a/good");
    }
};

// Every link here exists before the task is planned. A rejected link then fails the whole task, so
// "a/good" is not replaced either.
TEST_F(LinkTest, LinksFoundWhilePlanningFailTheTaskWithoutWritingThroughThem) {
    struct Case {
        const char* name;
        // A plain function pointer, so only captureless lambdas fit and each case gets its paths
        // as arguments.
        void (*arrange)(const fs::path& game, const fs::path& mod, const fs::path& outside);
        FailureStage stage;
    };
    const Case cases[] = {
        {"target file is a link",
         [](const fs::path& g, const fs::path&, const fs::path& o) {
             fs::remove(g / "a/b/target");
             fs::create_symlink(o / "target", g / "a/b/target");
         },
         FailureStage::target},
        {"folder on the way is a link",
         [](const fs::path& g, const fs::path&, const fs::path& o) {
             fs::remove_all(g / "a/b");
             // The real folder is removed first so the link can take its name. The link points at
             // the outside tree's "a/b", which holds its own "target".
             fs::create_directory_symlink(o / "a/b", g / "a/b");
         },
         FailureStage::target},
        {"source file is a link",
         [](const fs::path&, const fs::path& m, const fs::path& o) {
             fs::remove(m / "a/b/target");
             fs::create_symlink(o / "target", m / "a/b/target");
         },
         FailureStage::source},
        {"source folder is a link",
         [](const fs::path&, const fs::path& m, const fs::path& o) {
             fs::remove_all(m / "a/b");
             fs::create_directory_symlink(o / "a/b", m / "a/b");
         },
         FailureStage::source},
    };
    for (const Case& c : cases) {
        const LinkScene scene;
        const fs::path &g = scene.game, &m = scene.mod, &o = scene.outside;
        c.arrange(g, m, o);
        // The snapshot is taken after the link is planted, so the comparison shows the task
        // changed nothing, including the link itself.
        const auto game_before = snapshotTree(g);

        const auto result = run(g, m, Paths{"a/b/target", "a/good"});

        ASSERT_EQ(result.failures.size(), 1u) << c.name << ": " << describe(result);
        EXPECT_EQ(result.failures[0].kind, FailureKind::link_rejected) << c.name;
        EXPECT_EQ(result.failures[0].stage, c.stage) << c.name;
        EXPECT_EQ(result.replaced, 0u) << c.name;
        // Both outside files still read "outside", so nothing was written through the link.
        EXPECT_EQ(readFile(o / "a/b/target"), "outside") << c.name;
        EXPECT_EQ(readFile(o / "target"), "outside") << c.name;
        EXPECT_EQ(snapshotTree(g), game_before) << c.name;
        EXPECT_TRUE(temp_files(scene.dir.path()).empty()) << c.name;
    }
}

TEST_F(LinkTest, ARootThatIsItselfALinkIsRefused) {
    fs::create_directory_symlink(game(), dir_ / "game-link");
    fs::create_directory_symlink(mod(), dir_ / "mod-link");
    // Both roots are tried as links, plus a spelling with a trailing slash. A trailing slash must
    // not make the target root resolve as the folder the link points to.
    for (const auto& [target, source] : {std::pair{dir_ / "game-link", mod()}, std::pair{game(), dir_ / "mod-link"},
                                         std::pair{dir_ / "game-link/", mod()}}) {
        const auto result = run(target, source, Paths{"a/good"});
        ASSERT_EQ(result.failures.size(), 1u) << target << ": " << describe(result);
        EXPECT_EQ(result.failures[0].kind, FailureKind::link_rejected);
        EXPECT_EQ(result.failures[0].stage, FailureStage::root);
    }
    // Each refusal happens before any file is touched.
    EXPECT_EQ(readFile(game() / "a/good"), "old a/good");
}

TEST_F(LinkTest, ALinkAboveTheRootIsResolvedAsUsual) {
    // Steam libraries are often reached through a linked folder (~/.steam/steam); only the roots'
    // own last element and what lies below them must be real.
    fs::create_directory_symlink(dir_ / "game", dir_ / "library-link");

    // Only "library-link" is a link. It lies above the root, and the root's own last element
    // "0000" is a real folder.
    const auto result = run(dir_ / "library-link/0000", mod(), Paths{"a/good"});

    ASSERT_TRUE(result.failures.empty()) << describe(result);
    EXPECT_EQ(readFile(game() / "a/good"), "new a/good");
}

// The links are planted after planning, just before the per-file checks run.
TEST_F(LinkTest, LinksPlantedAfterPlanningAreNotWrittenThrough) {
    struct Case {
        const char* name;
        FailureStage when;
        void (*plant)(const fs::path& game, const fs::path& mod, const fs::path& outside);
        FailureKind kind;
        FailureStage stage;
    };
    const Case cases[] = {
        {"target folder swapped for a link", FailureStage::target,
         [](const fs::path& g, const fs::path&, const fs::path& o) {
             // The folder is moved aside rather than deleted, and a link takes its name, pointing
             // outside.
             fs::rename(g / "a/b", g / "a/b.moved");
             fs::create_directory_symlink(o / "a/b", g / "a/b");
         },
         FailureKind::link_rejected, FailureStage::target},
        {"target file swapped for a link", FailureStage::target,
         [](const fs::path& g, const fs::path&, const fs::path& o) {
             fs::remove(g / "a/b/target");
             fs::create_symlink(o / "target", g / "a/b/target");
         },
         FailureKind::link_rejected, FailureStage::target},
        {"target file swapped for a link right before the rename", FailureStage::replace,
         [](const fs::path& g, const fs::path&, const fs::path& o) {
             fs::remove(g / "a/b/target");
             fs::create_symlink(o / "target", g / "a/b/target");
         },
         FailureKind::target_changed, FailureStage::replace},
        {"source file swapped for a link", FailureStage::source,
         [](const fs::path&, const fs::path& m, const fs::path& o) {
             fs::remove(m / "a/b/target");
             fs::create_symlink(o / "target", m / "a/b/target");
         },
         FailureKind::link_rejected, FailureStage::source},
    };
    for (const Case& c : cases) {
        const LinkScene scene;
        const fs::path &g = scene.game, &m = scene.mod, &o = scene.outside;
        mod_replace::testing::set_fault_hook([&](FailureStage stage, const fs::path& target) {
            // The hook fires only for the file named "target", at the chosen step, so the link is
            // planted after planning has passed.
            if (stage == c.when && target.filename() == "target") c.plant(g, m, o);
            return 0;
        });

        const auto result = run(g, m, Paths{"a/b/target", "a/good"});
        mod_replace::testing::set_fault_hook({});

        ASSERT_EQ(result.failures.size(), 1u) << c.name << ": " << describe(result);
        EXPECT_EQ(result.failures[0].kind, c.kind) << c.name << ": " << describe(result);
        EXPECT_EQ(result.failures[0].stage, c.stage) << c.name;
        // Unlike links found while planning, a link planted later fails only its own file;
        // "a/good" is still replaced.
        EXPECT_EQ(result.replaced, 1u) << c.name << ": the other file is still replaced";
        EXPECT_EQ(readFile(g / "a/good"), "new") << c.name;
        EXPECT_EQ(readFile(o / "a/b/target"), "outside") << c.name;
        EXPECT_EQ(readFile(o / "target"), "outside") << c.name;
        EXPECT_TRUE(temp_files(scene.dir.path()).empty()) << c.name;
    }
}

}  // namespace
}  // namespace mod_replace_test
