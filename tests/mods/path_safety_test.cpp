/*
 * Tests the path helpers the installer uses to keep package paths and store folders in bounds.
 * file_kind reports what a path is without following links. normalize_package_path and fold_case
 * turn archive names into comparable relative paths. require_real_directory,
 * ensure_store_directory and ensure_safe_parents refuse symlinks and non-folders while creating
 * folders one level at a time. remove_tree_quietly deletes without following links.
 * InstalledModsLock combines a per-store in-process recursive lock with a lock file that excludes
 * other processes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

#include "mods/file_kind.h"
#include "mods/install_error.h"
#include "mods/installed_mods_lock.h"
#include "mods/path_safety.h"
#include "tests/mods/error_text.h"
#include "tests/support/restricted_child.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::mods;
using plexo::testing::install_error_of;
using plexo::testing::TempDir;
using plexo::testing::writeFile;

// Links are reported as Symlink even when they point to a folder or to nothing. Missing paths and
// a path below a regular file come back as Missing with ec left clear.
TEST(FileKind, JudgesThePathItself) {
    TempDir dir;
    writeFile(dir / "file", "x");
    fs::create_directory(dir / "dir");
    fs::create_directory_symlink(dir / "dir", dir / "link-to-dir");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    std::error_code ec;
    EXPECT_EQ(file_kind(dir / "file", ec), FileKind::Regular);
    EXPECT_EQ(file_kind(dir / "dir", ec), FileKind::Directory);
    EXPECT_EQ(file_kind(dir / "link-to-dir", ec), FileKind::Symlink);
    EXPECT_EQ(file_kind(dir / "dangling", ec), FileKind::Symlink);
    EXPECT_EQ(file_kind(dir / "missing", ec), FileKind::Missing);
    EXPECT_FALSE(ec);
    EXPECT_EQ(file_kind(dir / "file/below", ec), FileKind::Missing);  // ENOTDIR counts as missing
    EXPECT_FALSE(ec);
}

TEST(NormalizePackagePath, Table) {
    struct Case {
        const char* in;
        const char* out;  // normalized path, or the error
    };
    // Backslashes become slashes and a trailing separator is dropped. ".", "..", empty components
    // and any colon are refused as unsafe. A leading separator or an empty name gets the
    // empty-or-absolute message.
    const Case cases[] = {
        {"a\\b\\", "a/b"},
        {"0000/ab/CD.bin", "0000/ab/CD.bin"},
        {"dir/", "dir"},
        {"a", "a"},
        {"é/中", "é/中"},
        {"a/./b", "4:ZIP 中包含不安全路径"},
        {"a/../b", "4:ZIP 中包含不安全路径"},
        {"..", "4:ZIP 中包含不安全路径"},
        {"a//b", "4:ZIP 中包含不安全路径"},
        {"C:/x", "4:ZIP 中包含不安全路径"},
        {"x:stream", "4:ZIP 中包含不安全路径"},
        {"/x", "4:ZIP 中包含空路径或绝对路径"},
        {"\\x", "4:ZIP 中包含空路径或绝对路径"},
        {"/", "4:ZIP 中包含空路径或绝对路径"},
        {"//", "4:ZIP 中包含空路径或绝对路径"},
        {"", "4:ZIP 中包含空路径或绝对路径"},
    };
    for (const Case& c : cases) {
        std::string got;
        try {
            got = normalize_package_path(c.in);
        } catch (const InstallError& e) {
            // InstallError is rendered as "<code>:<what>", so success and failure share one column
            // of the table.
            got = std::to_string(e.code()) + ":" + e.what();
        }
        EXPECT_EQ(got, c.out) << "input: " << c.in;
    }
}

TEST(FoldCase, OnlyAsciiLettersFold) {
    EXPECT_EQ(fold_case("Data/File"), fold_case("data/file"));
    EXPECT_NE(fold_case("data/é"), fold_case("data/É"));
    // The row includes the characters next to the letters in ASCII ('@', '[', '`', '{') and a
    // two-byte UTF-8 letter, none of which may change.
    EXPECT_EQ(fold_case("AZaz@[`{09\xC3\x89"), "azaz@[`{09\xC3\x89");
}

TEST(RequireRealDirectory, AcceptsOnlyARealDirectory) {
    TempDir dir;
    fs::create_directory(dir / "real");
    writeFile(dir / "file", "x");
    fs::create_directory_symlink(dir / "real", dir / "link");
    EXPECT_NO_THROW(require_real_directory(dir / "real", "m"));
    // A missing path, a regular file and a symlink to a real folder all raise InstallError, code
    // 4, with the caller's message.
    for (const char* name : {"missing", "file", "link"})
        EXPECT_EQ(install_error_of([&] { require_real_directory(dir / name, "程序主目录无效"); }), "4:程序主目录无效")
            << name;
}

TEST(RequireRealDirectory, PermissionErrorIsAFilesystemError) {
    TempDir dir;
    fs::create_directories(dir / "locked/inner");
    ::chmod((dir / "locked").c_str(), 0700);
    ::chmod(dir.path().c_str(), 0711);  // nobody may pass the test folder, not the locked one
    // The lambda returns an empty string when every check holds, and otherwise describes the first
    // that did not. The test is skipped when the helper cannot run it.
    const auto outcome = plexo::testing::runUnprivileged([&]() -> std::string {
        try {
            require_real_directory(dir / "locked/inner", "mods 目录不安全");
            return "accepted";
        } catch (const fs::filesystem_error& e) {
            // A permission failure must surface as filesystem_error with the caller's message, not
            // be turned into an InstallError.
            if (!is_permission_error(e.code())) return "not a permission error: " + e.code().message();
            if (std::string(e.what()).find("mods 目录不安全") == std::string::npos) return e.what();
            return "";
        } catch (const std::exception& e) {
            return std::string("wrong exception: ") + e.what();
        }
    });
    if (!outcome.ran) GTEST_SKIP() << outcome.detail;
    EXPECT_EQ(outcome.detail, "");
}

TEST(EnsureStoreDirectory, CreatesMissingFolderAndRefusesLinks) {
    TempDir dir;
    ensure_store_directory(dir / "mods", "mods 目录不安全");
    EXPECT_TRUE(fs::is_directory(dir / "mods"));
    // A second call on a folder it already made is accepted without error.
    ensure_store_directory(dir / "mods", "mods 目录不安全");  // existing real folder: fine

    fs::create_directory(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "linked");
    EXPECT_EQ(install_error_of([&] { ensure_store_directory(dir / "linked", "mods 目录不安全"); }), "4:mods 目录不安全");
    // The symlink is refused and still in place afterwards, and the file below is left unchanged
    // as well.
    EXPECT_TRUE(fs::is_symlink(dir / "linked"));  // refused, never replaced
    writeFile(dir / "plain", "x");
    EXPECT_EQ(install_error_of([&] { ensure_store_directory(dir / "plain", "备份目录不安全"); }), "4:备份目录不安全");
    EXPECT_EQ(plexo::testing::readFile(dir / "plain"), "x");
    // The parent must exist: the checks go top-down and never create a chain of folders at once.
    EXPECT_THROW(ensure_store_directory(dir / "no/such", "m"), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST(EnsureStoreDirectory, ReadOnlyFolderReportsAPermissionError) {
    TempDir dir;
    fs::create_directory(dir / "P");
    // The folder is made read-only only while the lambda runs. Creating the store inside it must
    // fail with a permission error that names create_directory.
    const auto outcome = plexo::testing::runWithReadOnlyFolder(dir / "P", [&]() -> std::string {
        try {
            ensure_store_directory(dir / "P/mods", "mods 目录不安全");
            return "created";
        } catch (const fs::filesystem_error& e) {
            if (!is_permission_error(e.code())) return "not a permission error: " + e.code().message();
            if (std::string(e.what()).find("create_directory") == std::string::npos) return e.what();
            return "";
        }
    });
    if (!outcome.ran) GTEST_SKIP() << outcome.detail;
    EXPECT_EQ(outcome.detail, "");
    EXPECT_FALSE(fs::exists(dir / "P/mods"));
}

TEST(EnsureSafeParents, CreatesFoldersAndStopsAtLinks) {
    TempDir dir;
    const fs::path root = dir / "files/0000";
    fs::create_directories(root);
    // Creates every folder above the file of a relative path, but never the file itself.
    ensure_safe_parents(root, "ab/cd/file.bin", "共享备份路径不安全");
    EXPECT_TRUE(fs::is_directory(root / "ab/cd"));
    EXPECT_FALSE(fs::exists(root / "ab/cd/file.bin"));
    ensure_safe_parents(root, "top.bin", "共享备份路径不安全");  // no folder to make

    fs::create_directory(dir / "outside");
    fs::create_directory_symlink(dir / "outside", root / "ef");
    // A link in the chain is refused before anything is created past it, so the link's target
    // stays empty.
    EXPECT_EQ(install_error_of([&] { ensure_safe_parents(root, "ef/gh/file.bin", "共享备份路径不安全"); }),
              "4:共享备份路径不安全");
    EXPECT_TRUE(fs::is_empty(dir / "outside"));  // nothing was made through the link
    // Paths that escape the root, absolute paths and ones with a "." component are refused with
    // the caller's message.
    for (const char* bad : {"../x/file.bin", "ab/../../file.bin", "/abs/file.bin", "./a/b"})
        EXPECT_EQ(install_error_of([&] { ensure_safe_parents(root, bad, "共享备份路径不安全"); }),
                  "4:共享备份路径不安全")
            << bad;
    EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST(RemoveTreeQuietly, RemovesTreesButNeverFollowsLinks) {
    TempDir dir;
    writeFile(dir / "keep/precious.txt", "keep");
    writeFile(dir / "tree/a/b/c.txt", "x");
    fs::create_directory_symlink(dir / "keep", dir / "tree/a/link");
    // Deletes the tree, and a symlink inside it is removed as a link, leaving the folder it points
    // to intact.
    remove_tree_quietly(dir / "tree");
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(plexo::testing::readFile(dir / "keep/precious.txt"), "keep");

    fs::create_directory_symlink(dir / "keep", dir / "link");
    remove_tree_quietly(dir / "link");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
    EXPECT_TRUE(fs::exists(dir / "keep/precious.txt"));

    writeFile(dir / "single", "x");
    remove_tree_quietly(dir / "single");
    EXPECT_FALSE(fs::exists(dir / "single"));
    // A missing path and an empty path are both no-ops.
    remove_tree_quietly(dir / "missing");
    remove_tree_quietly({});
    EXPECT_TRUE(fs::exists(dir / "keep"));
}

TEST(InstalledModsLock, IsOneRecursiveLockPerStoreRoot) {
    TempDir store, elsewhere;
    fs::create_directories(store.path() / "sub");
    InstalledModsLock& lock = installed_mods_lock(store.path());
    // The registry is keyed by the weakly canonical store root, and the lock file ".plexo.lock"
    // sits in that root.
    EXPECT_EQ(lock.lock_file(), fs::weakly_canonical(store.path()) / ".plexo.lock") << "the lock lives with its store";
    EXPECT_EQ(&installed_mods_lock(store.path() / "sub" / ".."), &lock) << "one lock however the root is spelled";
    EXPECT_NE(&installed_mods_lock(elsewhere.path()), &lock);

    std::scoped_lock outer(installed_mods_lock(store.path()));
    // Taking the lock twice on one thread must not deadlock.
    std::scoped_lock inner(installed_mods_lock(store.path()));  // a migration inside an install takes it again
    std::atomic<bool> got{true}, got_elsewhere{false};
    std::thread other([&] {
        // While this thread holds the lock, a second thread's try_lock fails, but the lock for
        // another store is free.
        got = lock.try_lock();
        if (got) lock.unlock();
        got_elsewhere = installed_mods_lock(elsewhere.path()).try_lock();
        if (got_elsewhere) installed_mods_lock(elsewhere.path()).unlock();
    });
    other.join();
    EXPECT_FALSE(got);
    EXPECT_TRUE(got_elsewhere) << "a store elsewhere does not wait for this one";
    EXPECT_TRUE(fs::exists(store.path() / ".plexo.lock"));
}

// Whether another process could take the lock on `lock_file` right now.
bool otherProcessCanLock(const fs::path& lock_file) {
    // A separate process builds its own lock on the same file, so only the file lock can stop it.
    // Exit status 0 means it got the lock.
    const pid_t pid = ::fork();
    if (pid == 0) {
        InstalledModsLock theirs(lock_file);
        const bool got = theirs.try_lock();
        if (got) theirs.unlock();
        ::_exit(got ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(InstalledModsLock, ExcludesOtherProcessesSharingTheProgramDirectory) {
    TempDir dir;
    InstalledModsLock ours(dir / ".plexo.lock");
    {
        std::scoped_lock outer(ours);
        // Held twice here, so the file lock is released only after both scopes have unlocked.
        std::scoped_lock inner(ours);
        EXPECT_FALSE(otherProcessCanLock(dir / ".plexo.lock"));
    }
    EXPECT_TRUE(otherProcessCanLock(dir / ".plexo.lock")) << "released with the outermost unlock";

    // Without a usable lock file (its folder is missing) the in-process lock still works.
    InstalledModsLock fileless(dir / "missing/.plexo.lock");
    std::scoped_lock lock(fileless);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// A close that does not drop the descriptor (it reported an error, or a forked child still shares the
// open file) must not leave the lock held: the next acquisition of this process would wait for itself.
TEST(InstalledModsLock, IsReleasedEvenWhenTheClosedDescriptorLivesOn) {
    TempDir dir;
    InstalledModsLock ours(dir / ".plexo.lock");
    ours.lock();
    // The child is forked while the lock is held and sleeps in pause until killed, keeping its
    // copy of the locked descriptor open.
    const pid_t sharer = ::fork();  // keeps a copy of the locked descriptor until killed
    if (sharer == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(sharer, 0);
    ours.unlock();

    // After unlock, both this process and another one must be able to take the lock even though
    // the child's copy is still open.
    const bool relocked = ours.try_lock();
    if (relocked) ours.unlock();
    const bool other_process = otherProcessCanLock(dir / ".plexo.lock");
    ::kill(sharer, SIGKILL);
    ::waitpid(sharer, nullptr, 0);
    EXPECT_TRUE(relocked) << "the lock was still held by the descriptor that was closed";
    EXPECT_TRUE(other_process);
}

}  // namespace
