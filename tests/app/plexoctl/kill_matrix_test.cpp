// The store under a kill or a failing system call at each point of enable, disable, order, uninstall,
// install and a profile switch, through the real plexoctl run by strace:
//   -e inject=<syscall>:signal=SIGKILL:when=k   the process dies at the k-th call of that system call;
//   -e inject=<syscall>:error=EIO:when=k        that one call fails (EIO, ENOSPC and EACCES in turn).
// After a kill every game file is wholly its before- or after-version, and after the next plexoctl run
// nothing temporary is left in the game folder or the store and the game equals what the store records.
// After an injected error the run says failed with everything as before, or done with everything as after.
//
// Every point is visited with PLEXO_MATRIX_FULL=1; by default an evenly spread sample keeps the test
// within CI's time.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/app/plexoctl/store_scenarios.h"
#include "tests/support/skip_policy.h"

namespace {

namespace fs = std::filesystem;
using plexo::testing::CtlRun;
using plexo::testing::game_files;
using plexo::testing::GameFiles;
using plexo::testing::kStrace;
using plexo::testing::snapshotTree;
using plexo::testing::StoreScenario;
using plexo::testing::strace_with;

// The writing system calls of the store and the executor, and the opens that create files.
const std::vector<std::string> kSyscalls = {"openat", "write",  "fsync",  "fdatasync", "syncfs",
                                            "rename", "renameat", "renameat2", "unlink", "unlinkat",
                                            "mkdir",  "mkdirat", "rmdir",  "fchmod", "fchown",
                                            "fsetxattr", "ftruncate", "copy_file_range", "sendfile", "linkat"};

struct Point {
    std::string syscall;
    int k = 0;
};

bool full_matrix() {
    const char* full = std::getenv("PLEXO_MATRIX_FULL");
    return full != nullptr && std::string(full) == "1";
}

// Up to `budget` points spread evenly over all of them, and every point of the system calls in `every`
// (all points with PLEXO_MATRIX_FULL=1).
std::vector<Point> sample(const std::vector<Point>& all, std::size_t budget, const std::set<std::string>& every = {}) {
    if (full_matrix() || all.size() <= budget) return all;
    std::vector<bool> spread(all.size(), false);
    for (std::size_t i = 0; i < budget; ++i) spread[i * all.size() / budget] = true;
    std::vector<Point> chosen;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (spread[i] || every.count(all[i].syscall) != 0) chosen.push_back(all[i]);
    return chosen;
}

class KillMatrix : public plexo::testing::StoreScenarioTest {
protected:
    void SetUp() override {
        if (!fs::exists(kStrace)) GTEST_SKIP() << plexo::testing::lacks("strace", "strace is not installed (scripts/setup installs it)");
        StoreScenarioTest::SetUp();
    }

    // Every writing system call of one uninterrupted run of the operation, as (syscall, k) points.
    std::vector<Point> count_points(const StoreScenario& scenario) {
        const fs::path log = sandbox.program_dir().parent_path() / "trace.log";
        std::string set;
        for (const std::string& name : kSyscalls) set += (set.empty() ? "" : ",") + name;
        const CtlRun traced = sandbox.run_wrapped(strace_with({"-o", log.string(), "-e", "trace=" + set}),
                                                  scenario.operation);
        EXPECT_EQ(traced.exit_code, 0) << traced.err;
        std::map<std::string, int> counts;
        std::ifstream in(log);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string pid, call;
            words >> pid >> call;
            const std::size_t paren = call.find('(');
            if (paren != std::string::npos) ++counts[call.substr(0, paren)];
        }
        std::vector<Point> points;
        for (const auto& [call, count] : counts)
            for (int k = 1; k <= count; ++k) points.push_back({call, k});
        return points;
    }
};

TEST_F(KillMatrix, AKillAnywhereLeavesWholeFilesAndTheNextRunCleansUp) {
    for (const StoreScenario& scenario : plexo::testing::kStoreScenarios) {
        SCOPED_TRACE(scenario.name);
        prepare(scenario);
        if (HasFatalFailure()) return;
        const std::vector<Point> points = sample(count_points(scenario), 8, scenario.every);
        restore();
        int changed = 0;
        for (const Point& point : points) {
            SCOPED_TRACE(point.syscall + " #" + std::to_string(point.k));
            restore();
            const CtlRun killed = sandbox.run_wrapped(
                strace_with({"-o", "/dev/null", "-e",
                             "inject=" + point.syscall + ":signal=SIGKILL:when=" + std::to_string(point.k)}),
                scenario.operation);
            // Without the kill landing the point proves nothing: counts per thread can shift a little.
            if (killed.exit_code == 0) continue;
            EXPECT_EQ(killed.exit_code, 128 + SIGKILL) << killed.err;

            const GameFiles files = game_files(snapshotTree(game_0000));
            EXPECT_EQ(neither_before_nor_after(files), std::vector<std::string>{});
            if (files != game_files(before_game) || snapshotTree(sandbox.program_dir() / "mods") != snapshotTree(saved / "mods"))
                ++changed;

            const Recorded state = recorded();  // the next run: its start settles the leftovers
            EXPECT_TRUE(state == before || state == after);
            EXPECT_EQ(leftovers(), std::vector<std::string>{});
            EXPECT_EQ(snapshotTree(game_0000), expected_game(state));
        }
        EXPECT_GT(changed, 0) << "no kill landed in the middle of the operation";
    }
}

TEST_F(KillMatrix, AFailingSystemCallEndsInTheBeforeOrTheAfterState) {
    const char* errors[] = {"EIO", "ENOSPC", "EACCES"};
    for (const StoreScenario& scenario : plexo::testing::kStoreScenarios) {
        SCOPED_TRACE(scenario.name);
        prepare(scenario);
        if (HasFatalFailure()) return;
        const std::vector<Point> points = sample(count_points(scenario), 8, scenario.every);
        int index = 0;
        for (const Point& point : points) {
            const char* error = errors[index++ % 3];
            SCOPED_TRACE(point.syscall + " #" + std::to_string(point.k) + " " + error);
            restore();
            const CtlRun run = sandbox.run_wrapped(
                strace_with({"-o", "/dev/null", "-e",
                             "inject=" + point.syscall + ":error=" + error + ":when=" + std::to_string(point.k)}),
                scenario.operation);
            // 127: the loader could not start the program (a library failed to open); nothing ran.
            // 3: the operation completed but its report could not be written.
            ASSERT_TRUE(run.exit_code == 0 || run.exit_code == 1 || run.exit_code == 3 || run.exit_code == 127)
                << run.exit_code << " " << run.err;
            const bool done = run.exit_code == 0 || run.exit_code == 3;
            // strace counts calls per thread, so the same call of the rollback on another thread fails as
            // well: a second fault, which the run reports. The next run then finishes the rollback.
            const bool second_fault = run.err.find("恢复操作前状态未完成") != std::string::npos;
            if (!second_fault) {
                EXPECT_EQ(snapshotTree(game_0000), done ? after_game : before_game)
                    << "exit " << run.exit_code << ": " << run.err;
            }
            EXPECT_EQ(recorded(), done ? after : before) << run.err;
            EXPECT_EQ(snapshotTree(game_0000), done ? after_game : before_game) << "after the next run";
            EXPECT_EQ(leftovers(), std::vector<std::string>{});
        }
    }
}

// A failed fsync of a folder whose new entry the enable relies on: the entry might not survive a power
// cut, so the enable fails with everything as before instead of going on.
TEST_F(KillMatrix, AFailingSyncOfAFolderFailsTheEnableWithEverythingAsBefore) {
    const struct {
        const char* name;
        std::filesystem::path folder;  // its first fsync fails
        const char* message;
    } cases[] = {
        // The activation journal's folder: without the journal, a cut in the middle could not be settled.
        {"journal", sandbox.program_dir() / "mods", "无法写入 Mod 操作日志"},
        // Made for A's new file and synced by the executor alone: the file is rolled back.
        {"new game folder", game_0000 / "3a" / "new", "替换 Mod 文件失败（1 个文件）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        install_order = {"a.zip"};
        const CtlRun installed = sandbox.run({"install", "a.zip", "--name", "A"});
        ASSERT_EQ(installed.exit_code, 0) << installed.err;
        const plexo::testing::TreeSnapshot game = snapshotTree(game_0000);
        const CtlRun run = sandbox.run_wrapped(
            strace_with({"-o", "/dev/null", "-P", c.folder.string(), "-e", "inject=fsync:error=EIO:when=1"}),
            {"enable", "1"});
        const std::string said = run.out + run.err;
        EXPECT_EQ(run.exit_code, 1) << said;
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        EXPECT_EQ(said.find("恢复操作前状态未完成"), std::string::npos) << said;
        EXPECT_EQ(snapshotTree(game_0000), game);
        EXPECT_EQ(recorded(), (Recorded{{{1, false}}}));  // the next start settles what is left
        EXPECT_EQ(snapshotTree(game_0000), game);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// A close of the lock file that fails without dropping the descriptor (strace's injection skips the call)
// must not make the next acquisition in the same run wait for the lock this process still holds.
TEST_F(KillMatrix, AFailingCloseOfTheLockFileNeitherHangsNorChangesTheOutcome) {
    const std::string lock_file = (sandbox.program_dir() / ".plexo.lock").string();
    for (const StoreScenario& scenario : plexo::testing::kStoreScenarios) {
        SCOPED_TRACE(scenario.name);
        prepare(scenario);
        if (HasFatalFailure()) return;
        for (const char* when : {"1", "2", "1+"}) {
            SCOPED_TRACE(std::string("close #") + when);
            restore();
            // The watchdog inside strace kills a hung run, which strace alone would leave behind.
            const CtlRun run = sandbox.run_wrapped(
                strace_with({"-o", "/dev/null", "-P", lock_file, "-e", std::string("inject=close:error=EIO:when=") + when,
                             "/usr/bin/timeout", "-s", "KILL", "60"}),
                scenario.operation);
            ASSERT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(recorded(), after);
            EXPECT_EQ(snapshotTree(game_0000), after_game);
            EXPECT_EQ(leftovers(), std::vector<std::string>{});
        }
    }
}

}  // namespace
