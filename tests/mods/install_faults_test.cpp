// The install under faults: a full disk, a read-only store, and the process killed at every step.
// Each test compares the store before and after: a failed or interrupted install must leave nothing
// but the leftovers the next install of the same ID clears, and never a partial shared backup file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "mods/install_fault_hook.h"
#include "mods/install_transaction.h"
#include "tests/mods/install_fixture.h"
#include "tests/support/restricted_child.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::mods;
using namespace plexo::testing;

const std::string kModJson = R"({"name": "n", "txt": ""})";

std::uint64_t available_bytes(const fs::path& folder) {
    struct statvfs st {};
    ::statvfs(folder.c_str(), &st);
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

// Leaves about `keep` bytes free on the file system of `filler` by allocating the rest to it. Neither
// throws nor holds the bytes in memory, so an install's fault hook can call it.
void fill_disk(const fs::path& filler, std::uint64_t keep) noexcept {
    const std::uint64_t free_now = available_bytes(filler.parent_path());
    if (free_now <= keep) return;
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0) ::posix_fallocate(fd, st.st_size, static_cast<off_t>(free_now - keep));
    ::close(fd);
}

// Another program filling the disk while an install runs: the hook leaves `g_keep` bytes free once
// the install has written its first package file.
fs::path g_filler;
std::uint64_t g_keep = 0;

void fill_after_first_entry(std::string_view point) {
    if (point != "entry-written") return;
    fill_disk(g_filler, g_keep);
    set_install_fault_hook(nullptr);
}

TEST(InstallFaults, FullDiskLeavesTheStoreAsItWas) {
    TempDir dir;
    InstallFixture f(dir.path());
    f.game_file("3a/x.bin", "game x");
    f.game_file("3a/big.bin", std::string(40 * 1024, 'g'));
    const fs::path first = f.zip("first.zip", {zipFile("0000/3a/x.bin", "m"), zipFile("mod.json", kModJson)});
    std::vector<ZipEntryInput> many = {zipFile("mod.json", kModJson)};
    for (int i = 0; i < 24; ++i) many.push_back(zipFile("0000/3a/new" + std::to_string(i), "small file"));
    const fs::path small_files = f.zip("many.zip", many);
    const fs::path big = f.zip("big.zip", {zipFile("0000/3a/big.bin", std::string(40 * 1024, 'm')),
                                           zipFile("mod.json", kModJson)});
    ZipEntryInput liar = zipFile("0000/3a/huge.bin", "x");
    liar.declared_size = 1u << 20;
    const fs::path declared_huge = f.zip("huge.zip", {liar, zipFile("mod.json", kModJson)});
    const fs::path large = f.zip("large.zip", {zipFile("0000/3a/bundle.bin", incompressibleBytes(40 << 20)),
                                               zipFile("mod.json", kModJson)});
    fs::create_directories(f.program());

    // 80 MiB: room for the 64 MiB every install leaves free and a little more.
    const ChildOutcome child = runWithTinyDisk(f.program(), [&]() -> std::string {
        writeFile(f.program() / "data/folder_index.txt", kTestFolderIndex);
        if (const InstallResult r = f.install(first); !r.success) return "first install: " + outcome(r);
        const auto before = snapshotTree(f.program());
        g_filler = f.program() / "filler";
        std::string problems;
        const auto check = [&](const char* label, const InstallResult& r, const std::string& expected_prefix) {
            if (outcome(r).rfind(expected_prefix, 0) != 0)
                problems += std::string(label) + ": " + outcome(r) + "\n";
            set_install_fault_hook(nullptr);
            fs::remove(g_filler);
            if (const std::string diff = treeDiff(before, snapshotTree(f.program())); !diff.empty())
                problems += std::string(label) + " changed the store:\n" + diff;
        };

        // What the package declares fits, but would leave less than the reserve: refused before
        // anything is written, naming what it needs and what there is.
        fill_disk(g_filler, (64 << 20) + (512 << 10));
        check("declared", f.install(declared_huge),
              "4:磁盘空间不足：安装需要 65.0 MB（含预留 64.0 MB），Mod 存储所在磁盘可用 64.5 MB");
        // 40 MiB of real data on a disk with less than 80 MiB free.
        check("large mod", f.install(large), "4:磁盘空间不足：安装需要 104.0 MB（含预留 64.0 MB），Mod 存储所在磁盘可用 ");
        // The check passed, then another program fills the disk: extraction runs out of room…
        g_keep = 0;
        set_install_fault_hook(fill_after_first_entry);
        check("extraction", f.install(small_files), "4:写入解压文件失败");
        // … or the backup copy of the game file does.
        g_keep = 16 * 1024;
        set_install_fault_hook(fill_after_first_entry);
        check("backup copy", f.install(big), "4:filesystem error: copy_file: No space left on device");
        return problems;
    }, 80 << 20);
    if (!child.ran) GTEST_SKIP() << child.detail;
    EXPECT_EQ(child.detail, "");
}

TEST(InstallFaults, ReadOnlyStoreLeavesTheStoreAsItWas) {
    TempDir dir;
    InstallFixture f(dir.path());
    f.game_file("3a/x.bin", "game x");
    f.game_file("3a/y.bin", "game y");
    ASSERT_EQ(outcome(f.install(f.zip("first.zip", {zipFile("0000/3a/x.bin", "m"), zipFile("mod.json", kModJson)}))),
              "0:安装成功");
    const fs::path second = f.zip("second.zip", {zipFile("0000/3a/y.bin", "m"), zipFile("mod.json", kModJson)});
    const auto before = snapshotTree(f.program());

    for (const fs::path& read_only : {f.store(), f.store() / "backup"}) {
        const ChildOutcome child = runWithReadOnlyFolder(read_only, [&]() -> std::string {
            const InstallResult r = f.install(second);
            const bool named_cause = r.message.find("Read-only file system") != std::string::npos ||
                                     r.message.find("Permission denied") != std::string::npos;
            if (r.success || r.code != 3 || !named_cause) return outcome(r);
            return "";
        });
        if (!child.ran) GTEST_SKIP() << child.detail;
        EXPECT_EQ(child.detail, "") << read_only;
        EXPECT_EQ(treeDiff(before, snapshotTree(f.program())), "") << read_only;
    }
}

// Crash simulation: the hook ends the process at the n-th time a named point is reached.
struct KillAt {
    const char* point;
    int occurrence;
};
KillAt g_kill_at{};
int g_seen = 0;

void kill_at_point(std::string_view point) {
    if (point == g_kill_at.point && ++g_seen == g_kill_at.occurrence) ::kill(::getpid(), SIGKILL);
}

// Runs the install in a child that is killed at `at`. Returns false when the point was never reached.
bool install_killed_at(const InstallFixture& f, const fs::path& package, KillAt at) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        g_kill_at = at;
        g_seen = 0;
        set_install_fault_hook(kill_at_point);
        f.install(package);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// What must hold whatever moment the process died at: shared copies are complete copies of the game's
// files, and every mod folder is complete and has its manifest.
std::string crash_invariants(const InstallFixture& f) {
    std::string problems;
    for (const auto& [path, what] : snapshotTree(f.shared_root())) {
        if (what == "dir") continue;
        if (what != "file:" + readFile(f.game_0000() / path)) problems += "shared copy differs: " + path + "\n";
    }
    for (const auto& entry : fs::directory_iterator(f.store() / "mod")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".installing-", 0) == 0) continue;
        if (!fs::exists(f.store() / "backup" / (name + ".json"))) problems += "mod without manifest: " + name + "\n";
        if (!fs::exists(entry.path() / "install.json")) problems += "incomplete mod folder: " + name + "\n";
    }
    return problems;
}

// A store with one installed mod, and a package replacing four game files and adding one.
struct CrashStore {
    TempDir dir;
    InstallFixture f{dir.path()};
    fs::path package;

    CrashStore() {
        std::vector<ZipEntryInput> entries = {zipFile("mod.json", kModJson)};
        for (int i = 0; i < 4; ++i) {
            const std::string name = "3a/f" + std::to_string(i) + ".bin";
            f.game_file(name, "game " + name);
            entries.push_back(zipFile("0000/" + name, "mod " + name));
        }
        entries.push_back(zipFile("0000/2d/new.bin", "added"));
        package = f.zip("p.zip", entries);
        // An installed mod whose shared copy and manifest must survive every crash untouched.
        f.game_file("3a/other.bin", "game other");
        const InstallResult first =
            f.install(f.zip("first.zip", {zipFile("0000/3a/other.bin", "m"), zipFile("mod.json", kModJson)}));
        if (!first.success) throw std::runtime_error(first.message);
    }
};

class InstallCrash : public ::testing::Test {
protected:
    CrashStore store;
    const InstallFixture& f = store.f;
    const fs::path& package = store.package;
};

TEST(InstallCrashPoints, EveryStepLeavesOnlyLeftoversTheNextInstallClears) {
    const KillAt points[] = {{"staging-created", 1}, {"entry-written", 2},   {"backups-copied", 1},
                             {"backup-committed", 1}, {"backup-committed", 3}, {"record-written", 1}};
    for (const KillAt& at : points) {
        const std::string label = std::string(at.point) + "#" + std::to_string(at.occurrence);
        CrashStore store;
        const InstallFixture& f = store.f;
        const auto mods_before = snapshotTree(f.store() / "mod");
        ASSERT_TRUE(install_killed_at(f, store.package, at)) << label;
        EXPECT_EQ(crash_invariants(f), "") << label;
        // Left behind: the staging and transaction folders of the ID, and complete shared copies.
        for (const auto& [path, what] : snapshotTree(f.store() / "mod")) {
            if (mods_before.find(path) == mods_before.end()) {
                EXPECT_EQ(path.rfind(".installing-2", 0), 0u) << label << ": " << path;
            }
        }

        const InstallResult r = f.install(store.package);
        ASSERT_EQ(outcome(r), "0:安装成功") << label;
        EXPECT_EQ(r.id, 2u) << label;
        EXPECT_FALSE(fs::exists(f.store() / "mod/.installing-2")) << label;
        EXPECT_FALSE(fs::exists(f.store() / "backup/.transactions/2")) << label;
        EXPECT_EQ(crash_invariants(f), "") << label;
        for (int i = 0; i < 4; ++i) {
            const std::string name = "3a/f" + std::to_string(i) + ".bin";
            EXPECT_EQ(readFile(f.shared_root() / name), "game " + name) << label;
        }
        EXPECT_EQ(readFile(f.shared_root() / "3a/other.bin"), "game other") << label;
    }
}

TEST_F(InstallCrash, AfterTheManifestOnlyThatIdIsLost) {
    // Killed between the manifest and the final rename: the manifest keeps the ID from being reused,
    // so the next install takes the next one and the leftovers of the lost ID stay.
    ASSERT_TRUE(install_killed_at(f, package, {"manifest-written", 1}));
    EXPECT_EQ(crash_invariants(f), "");
    EXPECT_TRUE(fs::exists(f.store() / "backup/2.json"));
    const InstallResult r = f.install(package);
    ASSERT_EQ(outcome(r), "0:安装成功");
    EXPECT_EQ(r.id, 3u);

    // Killed after the final rename: the mod is installed; only its transaction folder stays.
    ASSERT_TRUE(install_killed_at(f, package, {"mod-renamed", 1}));
    EXPECT_EQ(crash_invariants(f), "");
    EXPECT_TRUE(fs::exists(f.store() / "mod/4/install.json"));
}

TEST_F(InstallCrash, KilledAtAnyMomentNeverLeavesPartialFiles) {
    // How long one install of the package takes here, measured on a scratch store; the kills are
    // spread over that time so that they land in every step.
    const auto prepare = [](const InstallFixture& fixture) {
        std::vector<ZipEntryInput> entries = {zipFile("mod.json", kModJson)};
        for (int i = 0; i < 120; ++i) {
            const std::string name = "sound/s" + std::to_string(i) + ".bin";
            fixture.game_file(name, std::string(8192, static_cast<char>('a' + i % 26)));
            entries.push_back(zipFile("0000/" + name, std::string(8192, 'm')));
        }
        return fixture.zip("big.zip", entries);
    };
    TempDir scratch;
    const InstallFixture probe(scratch.path());
    const fs::path probe_package = prepare(probe);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(outcome(probe.install(probe_package)), "0:安装成功");
    const auto duration = std::chrono::steady_clock::now() - start;

    const fs::path big = prepare(f);
    for (const double fraction : {0.05, 0.2, 0.4, 0.6, 0.75, 0.9, 0.97}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            f.install(big);
            ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(duration * fraction));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_EQ(crash_invariants(f), "") << "killed at " << fraction << " of an install";
        // Start the next run from the same point in time; the final install shows the clearing itself.
        fs::remove_all(f.store() / "mod/.installing-2");
        fs::remove_all(f.store() / "backup/.transactions/2");
    }
    const InstallResult r = f.install(big);
    ASSERT_EQ(outcome(r), "0:安装成功");
    EXPECT_EQ(crash_invariants(f), "");
    EXPECT_FALSE(fs::exists(f.store() / "mod" / (".installing-" + std::to_string(r.id))));
}

}  // namespace
