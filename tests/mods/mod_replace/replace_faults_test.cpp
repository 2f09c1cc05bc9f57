// Write failures: every failing step is reported with its kind and stage, the failed target keeps its
// old content, the other files go on, and no temporary file is left behind. Real faults come from
// small tmpfs mounts where mounting is permitted (the tests run as root in CI); the injected seam
// covers every step everywhere.

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "mods/mod_replace/file_swap.h"
#include "tests/mods/mod_replace/replace_fixture.h"
#include "tests/support/skip_policy.h"

namespace mod_replace_test {
namespace {

using mod_replace::FailureKind;
using mod_replace::FailureStage;
using plexo::testing::readFile;
using plexo::testing::writeFile;

// Each round resets the three targets to "old", injects the case's error only for "a/failing" at
// the case's stage, and expects exactly that file to fail while "a/first" and "b/last" are still
// replaced.
TEST_F(ReplaceTest, AFailingStepIsReportedAndLeavesItsTargetIntact) {
    struct Case {
        FailureStage stage;
        int error;
        FailureKind kind;
    };
    // One errno can map to different kinds depending on the stage. ENOENT is source_changed at
    // source, target_changed at target, temp_create_failed at temp_create and replace_failed at
    // replace. ENOSPC and EDQUOT both count as disk_full.
    const Case cases[] = {
        {FailureStage::source, ENOENT, FailureKind::source_changed},
        {FailureStage::source, ELOOP, FailureKind::link_rejected},
        {FailureStage::target, ENOENT, FailureKind::target_changed},
        {FailureStage::temp_create, ENOENT, FailureKind::temp_create_failed},
        {FailureStage::temp_create, ENOSPC, FailureKind::disk_full},
        {FailureStage::temp_create, EROFS, FailureKind::io_error},
        {FailureStage::security, EPERM, FailureKind::access_denied},
        {FailureStage::copy, EDQUOT, FailureKind::disk_full},
        {FailureStage::copy, EIO, FailureKind::io_error},
        {FailureStage::replace, EBUSY, FailureKind::file_in_use},
        {FailureStage::replace, ETXTBSY, FailureKind::file_in_use},
        {FailureStage::replace, EACCES, FailureKind::access_denied},
        {FailureStage::replace, ENOENT, FailureKind::replace_failed},
    };
    // The pairs are written once. Each round rewrites only the targets (to "old"), so the sources
    // keep "new <rel>", which is what the replaced files are compared against.
    for (const char* rel : {"a/first", "a/failing", "b/last"}) add_pair(rel);
    for (const Case& c : cases) {
        const std::string name = std::string(mod_replace::stage_name(c.stage)) + " " + std::strerror(c.error);
        for (const char* rel : {"a/first", "a/failing", "b/last"}) writeFile(game() / rel, "old");
        // The inode is taken so the later check can tell the failed target is the same file, not
        // an identical copy renamed into place.
        const ino_t inode = lstat_of(game() / "a/failing").st_ino;
        // The hook returns the errno to inject, or 0 to let the step run normally. Matching on the
        // file name keeps the other two files out of the fault.
        mod_replace::testing::set_fault_hook([&](FailureStage stage, const fs::path& target) {
            return stage == c.stage && target.filename() == "failing" ? c.error : 0;
        });

        const auto result = run(game(), mod(), Paths{"a/first", "a/failing", "b/last"});
        mod_replace::testing::set_fault_hook({});

        // ASSERT ends the test at the first case whose failure count is off; describe lists every
        // reported failure to show which case went wrong.
        ASSERT_EQ(result.failures.size(), 1u) << name << ": " << describe(result);
        const auto& failure = result.failures[0];
        EXPECT_EQ(failure.kind, c.kind) << name;
        EXPECT_EQ(failure.stage, c.stage) << name;
        EXPECT_EQ(failure.error.value(), c.error) << name;
        EXPECT_EQ(failure.target, game() / "a/failing") << name;
        EXPECT_EQ(failure.source, mod() / "a/failing") << name;
        // Two of the three files still count as replaced, so one failing file does not stop the
        // rest of the task.
        EXPECT_EQ(result.replaced, 2u) << name;
        EXPECT_EQ(readFile(game() / "a/failing"), "old") << name;
        EXPECT_EQ(lstat_of(game() / "a/failing").st_ino, inode) << name;
        EXPECT_EQ(readFile(game() / "a/first"), "new a/first") << name;
        EXPECT_EQ(readFile(game() / "b/last"), "new b/last") << name;
        // The whole test folder is searched for ".modreplace." names, so a temporary file left
        // anywhere is caught.
        EXPECT_TRUE(temp_files(dir_.path()).empty()) << name;
    }
}

// Two faults in a row: the copy fails with EIO, then deleting its temporary file fails with
// EACCES. This yields an io_error for the file and a second failure of kind cleanup_failed.
TEST_F(ReplaceTest, ATemporaryFileThatCannotBeDeletedIsReportedByName) {
    add_pair("a/failing");
    mod_replace::testing::set_fault_hook([](FailureStage stage, const fs::path&) {
        return stage == FailureStage::copy ? EIO : stage == FailureStage::cleanup ? EACCES : 0;
    });

    const auto result = run(game(), mod(), Paths{"a/failing"});

    ASSERT_EQ(result.failures.size(), 2u) << describe(result);
    EXPECT_EQ(result.failures[0].kind, FailureKind::io_error);
    EXPECT_EQ(result.failures[1].kind, FailureKind::cleanup_failed);
    EXPECT_EQ(result.failures[1].stage, FailureStage::cleanup);
    EXPECT_EQ(result.failures[1].error.value(), EACCES);
    const Paths left = temp_files(dir_.path());
    // For the cleanup failure, the target field holds the path of the leftover temporary file, not
    // the game file, and it must be the only leftover.
    ASSERT_EQ(left, Paths{result.failures[1].target}) << "the leftover is named in the failure";
    // The temporary file is created beside its target, in the target's own folder.
    EXPECT_EQ(left[0].parent_path(), game() / "a");
    EXPECT_EQ(readFile(game() / "a/failing"), "old a/failing");
}

// Here the hook throws instead of returning an errno. The engine must turn the exception into an
// io_error at the copy stage, delete the temporary file, and still finish "a/other".
TEST_F(ReplaceTest, AnExceptionInsideAWorkerIsAnIoErrorAndCleansUp) {
    add_pair("a/failing");
    add_pair("a/other");
    mod_replace::testing::set_fault_hook([](FailureStage stage, const fs::path& target) -> int {
        if (stage == FailureStage::copy && target.filename() == "failing") throw std::runtime_error("boom");
        return 0;
    });

    const auto result = run(game(), mod(), Paths{"a/failing", "a/other"});

    ASSERT_EQ(result.failures.size(), 1u) << describe(result);
    EXPECT_EQ(result.failures[0].kind, FailureKind::io_error);
    EXPECT_EQ(result.failures[0].stage, FailureStage::copy);
    EXPECT_EQ(result.replaced, 1u);
    EXPECT_EQ(readFile(game() / "a/failing"), "old a/failing");
    EXPECT_TRUE(temp_files(dir_.path()).empty());
}

// The task's files are made durable by one flush of the target's file system, seen by the seam as the
// `copy` step of the target root itself. It comes after every temporary file is written and before
// any rename; when it fails, nothing is renamed and every temporary file is deleted.
TEST_F(ReplaceTest, OneFlushSeparatesTheWritesFromTheRenames) {
    const Paths files{"a/one", "a/two", "b/three"};
    for (const auto& rel : files) add_pair(rel.string());
    // The same task is run twice: once with the flush succeeding (0), once with it failing with
    // EIO.
    for (const int flush_error : {0, EIO}) {
        const std::string name = flush_error == 0 ? "flush succeeds" : "flush fails";
        for (const auto& rel : files) writeFile(game() / rel, "old");
        // These are filled in by the hook at the moment of the flush, to show what was on disk at
        // that point.
        int flushes = 0;
        std::size_t temps_at_flush = 0;
        bool targets_old_at_flush = true;
        mod_replace::testing::set_fault_hook([&](FailureStage stage, const fs::path& target) {
            // The flush is told apart from per-file copies because its target is the game root
            // itself, not a file below it.
            if (stage != FailureStage::copy || target != game()) return 0;
            ++flushes;
            temps_at_flush = temp_files(dir_.path()).size();
            // All targets still reading "old" here means no rename happened before the flush.
            for (const auto& rel : files) targets_old_at_flush = targets_old_at_flush && readFile(game() / rel) == "old";
            return flush_error;
        });

        const auto result = run(game(), mod(), files);
        mod_replace::testing::set_fault_hook({});

        EXPECT_EQ(flushes, 1) << name;
        // One temporary file per planned file (three) must exist when the flush runs.
        EXPECT_EQ(temps_at_flush, files.size()) << name;
        EXPECT_TRUE(targets_old_at_flush) << name;
        EXPECT_TRUE(temp_files(dir_.path()).empty()) << name;
        if (flush_error == 0) {
            EXPECT_TRUE(result.failures.empty()) << name << ": " << describe(result);
            EXPECT_EQ(result.replaced, files.size()) << name;
            for (const auto& rel : files) EXPECT_EQ(readFile(game() / rel), "new " + rel.string()) << name;
        } else {
            // A failed flush fails every file of the window, each with the flush's own EIO at the
            // copy stage. Nothing counts as replaced.
            EXPECT_EQ(result.replaced, 0u) << name;
            ASSERT_EQ(result.failures.size(), files.size()) << name << ": " << describe(result);
            for (const auto& failure : result.failures) {
                EXPECT_EQ(failure.kind, FailureKind::io_error) << name;
                EXPECT_EQ(failure.stage, FailureStage::copy) << name;
                EXPECT_EQ(failure.error.value(), EIO) << name;
            }
            for (const auto& rel : files) EXPECT_EQ(readFile(game() / rel), "old") << name;
        }
    }
}

// Each prepared file keeps its folder open until its rename, so a task prepares only as many files as
// the descriptor limit allows and flushes once per such window. A low limit (384: a window of 64)
// makes the windows visible.
TEST_F(ReplaceTest, FilesBeyondTheDescriptorWindowAreFlushedOncePerWindow) {
    Paths files;
    // 150 files with a window of 64 give windows of 64, 64 and 150 - 128 = 22, so three flushes
    // are expected.
    for (int i = 0; i < 150; ++i) {
        files.push_back(fs::path("w") / ("f" + std::to_string(i)));
        add_pair(files.back().string());
    }
    struct ::rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct ::rlimit low = saved;
    // Only the soft limit is lowered. The hard limit stays as saved, so the later restore with
    // setrlimit is allowed.
    low.rlim_cur = 384;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<std::size_t> temps_at_flush;
    mod_replace::testing::set_fault_hook([&](FailureStage stage, const fs::path& target) {
        // The number of temporary files at each flush equals that window's size. A second reading
        // of 64 rather than 128 shows the first window was renamed before the second was prepared.
        if (stage == FailureStage::copy && target == game()) temps_at_flush.push_back(temp_files(dir_.path()).size());
        return 0;
    });

    const auto result = run(game(), mod(), files);
    mod_replace::testing::set_fault_hook({});
    ::setrlimit(RLIMIT_NOFILE, &saved);

    // This is called after the limit is restored, so it checks the formula against the saved
    // limit. For example, a soft limit of 1024 gives (1024 - 256) / 2 = 384; an unlimited one
    // gives 4096.
    EXPECT_EQ(mod_replace::detail::prepared_file_window(), saved.rlim_cur == RLIM_INFINITY ? 4096u : (saved.rlim_cur - 256) / 2);
    EXPECT_TRUE(result.failures.empty()) << describe(result);
    EXPECT_EQ(result.replaced, files.size());
    EXPECT_EQ(temps_at_flush, (std::vector<std::size_t>{64, 64, 22}));
    for (const auto& rel : files) EXPECT_EQ(readFile(game() / rel), "new " + rel.string());
    EXPECT_TRUE(temp_files(dir_.path()).empty());
}

// A small tmpfs mounted inside the test's folder, unmounted when the test ends.
class SmallFileSystem {
public:
    // A failed mount is kept in error_ instead of thrown, so the test can skip when mounting is
    // not permitted.
    SmallFileSystem(const fs::path& where, const char* options) : where_(where) {
        fs::create_directories(where_);
        if (::mount("tmpfs", where_.c_str(), "tmpfs", 0, options) != 0) error_ = errno;
    }
    // Bind mounts sit on files inside the tmpfs, so they are detached first. MNT_DETACH detaches
    // lazily, so a busy mount does not make the unmount fail. The tmpfs is unmounted only if it
    // was mounted.
    ~SmallFileSystem() {
        for (const auto& m : binds_) ::umount2(m.c_str(), MNT_DETACH);
        if (error_ == 0) ::umount2(where_.c_str(), MNT_DETACH);
    }
    // Copies are deleted because a copy would unmount the same points a second time.
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return error_ == 0; }
    std::string why() const { return plexo::testing::lacks("mount", std::string("cannot mount a tmpfs here: ") + std::strerror(error_)); }
    void make_read_only() {
        // The remount keeps the files already written and blocks new writes. A failure throws
        // because the test cannot go on without it.
        if (::mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            throw std::runtime_error(std::string("remount read-only: ") + std::strerror(errno));
        }
    }
    // Mounts `file` over `onto` (a file inside this file system); renaming over it then fails with EBUSY.
    void bind_file(const fs::path& file, const fs::path& onto) {
        if (::mount(file.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            throw std::runtime_error(std::string("bind mount: ") + std::strerror(errno));
        }
        // Remembered so the destructor can detach each bind before the tmpfs.
        binds_.push_back(onto);
    }

private:
    fs::path where_;
    // 0 means the tmpfs is mounted; otherwise it holds the errno from mount.
    int error_ = 0;
    std::vector<fs::path> binds_;
};

TEST_F(ReplaceTest, AFullDiskFailsTheFileThatDoesNotFitAndKeepsItsTarget) {
    const fs::path small = dir_ / "small";
    // The 256k limit is smaller than the 512k source written below, so that copy must run out of
    // space.
    SmallFileSystem fs_guard(small, "size=256k");
    if (!fs_guard.mounted()) GTEST_SKIP() << fs_guard.why();
    const fs::path target = small / "0000";
    // The target root "0000" lies inside the tmpfs, so both the temporary files and the targets
    // are on the small file system.
    writeFile(target / "a/big", std::string(64 * 1024, 'o'));
    writeFile(target / "a/small", "old small");
    writeFile(mod() / "a/big", std::string(512 * 1024, 'n'));  // twice the whole file system
    writeFile(mod() / "a/small", "new small");

    // One file at a time: run side by side, the big copy could fill the disk under the small one too.
    const auto result = run(target, mod(), Paths{"a/big", "a/small"}, 1);

    ASSERT_EQ(result.failures.size(), 1u) << describe(result);
    EXPECT_EQ(result.failures[0].kind, FailureKind::disk_full);
    EXPECT_EQ(result.failures[0].stage, FailureStage::copy);
    // The real ENOSPC shows up as disk_full at the copy stage, matching the injected EDQUOT case
    // in the table.
    EXPECT_EQ(result.failures[0].error.value(), ENOSPC);
    // The big target keeps its 64k of 'o', so the partial copy never replaced it.
    EXPECT_EQ(readFile(target / "a/big"), std::string(64 * 1024, 'o'));
    EXPECT_EQ(readFile(target / "a/small"), "new small");
    EXPECT_TRUE(temp_files(target).empty());
}

TEST_F(ReplaceTest, AReadOnlyFileSystemFailsEveryFileAndChangesNothing) {
    const fs::path small = dir_ / "small";
    SmallFileSystem fs_guard(small, "size=256k");
    if (!fs_guard.mounted()) GTEST_SKIP() << fs_guard.why();
    const fs::path target = small / "0000";
    for (const char* rel : {"a/one", "b/two"}) {
        writeFile(target / rel, "old");
        writeFile(mod() / rel, "new");
    }
    // The files are written first and the mount is made read-only afterwards, so the targets exist
    // but no temporary file can be created.
    fs_guard.make_read_only();

    const auto result = run(target, mod(), Paths{"a/one", "b/two"});

    ASSERT_EQ(result.failures.size(), 2u) << describe(result);
    for (const auto& failure : result.failures) {
        // Every file fails at the first write, creating its temporary file, with EROFS.
        EXPECT_EQ(failure.stage, FailureStage::temp_create);
        EXPECT_EQ(failure.error.value(), EROFS);
    }
    EXPECT_EQ(result.replaced, 0u);
    EXPECT_EQ(readFile(target / "a/one"), "old");
    EXPECT_EQ(readFile(target / "b/two"), "old");
}

TEST_F(ReplaceTest, ATargetThatCannotBeRenamedOverIsInUseAndLeavesNoTemporaryFile) {
    const fs::path small = dir_ / "small";
    SmallFileSystem fs_guard(small, "size=256k");
    if (!fs_guard.mounted()) GTEST_SKIP() << fs_guard.why();
    const fs::path target = small / "0000";
    writeFile(target / "a/busy", "placeholder");
    writeFile(target / "a/free", "old");
    writeFile(small / "held", "held by a mount");
    // The bind mount makes "a/busy" a mount point, so reading it shows the held file's content.
    fs_guard.bind_file(small / "held", target / "a/busy");
    writeFile(mod() / "a/busy", "new");
    writeFile(mod() / "a/free", "new");

    const auto result = run(target, mod(), Paths{"a/busy", "a/free"});

    ASSERT_EQ(result.failures.size(), 1u) << describe(result);
    EXPECT_EQ(result.failures[0].kind, FailureKind::file_in_use);
    EXPECT_EQ(result.failures[0].stage, FailureStage::replace);
    // The real EBUSY from renaming over a mount point is reported as file_in_use at the replace
    // stage, like the injected cases.
    EXPECT_EQ(result.failures[0].error.value(), EBUSY);
    EXPECT_EQ(readFile(target / "a/busy"), "held by a mount");
    EXPECT_EQ(readFile(target / "a/free"), "new");
    // The temporary file made for "a/busy" must be deleted after its rename fails.
    EXPECT_TRUE(temp_files(target).empty());
}

}  // namespace
}  // namespace mod_replace_test
