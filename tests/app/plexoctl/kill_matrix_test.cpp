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
#include <set>
#include <sstream>
#include <string>

#include "mods/json.h"
#include "tests/app/plexoctl/ctl_sandbox.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/skip_policy.h"

namespace {

namespace fs = std::filesystem;
using plexo::testing::CtlRun;
using plexo::testing::CtlSandbox;
using plexo::testing::snapshotTree;
using plexo::testing::TreeSnapshot;
using plexo::testing::write_zip;
using Files = std::map<std::string, std::string>;  // game path → content

constexpr const char* kStrace = "/usr/bin/strace";

// The writing system calls of the store and the executor, and the opens that create files.
const std::vector<std::string> kSyscalls = {"openat", "write",  "fsync",  "fdatasync", "syncfs",
                                            "rename", "renameat", "renameat2", "unlink", "unlinkat",
                                            "mkdir",  "mkdirat", "rmdir",  "fchmod", "fchown",
                                            "fsetxattr", "ftruncate", "copy_file_range", "sendfile", "linkat"};

const Files kOriginals = {{"3a/3a1f0c", "original 3a1f0c"}, {"3a/3a77b2", "original 3a77b2"}, {"b7/b70001", "never"}};
const std::map<std::string, Files> kPackages = {
    {"a.zip", {{"3a/3a1f0c", "A 3a1f0c"}, {"3a/new/added.bin", "A added"}}},
    {"b.zip", {{"3a/3a1f0c", "B 3a1f0c"}, {"3a/3a77b2", "B 3a77b2"}}},
    {"c.zip", {{"3a/3a77b2", "C 3a77b2"}, {"b7/b70001", "C b70001"}, {"c1/deep/c.bin", "C new"}}},
};

struct Scenario {
    const char* name;
    std::vector<std::vector<std::string>> setup;  // plexoctl command lines run once before
    std::vector<std::string> operation;
    // System calls whose every point is visited besides the sample: the steps where a scenario's few
    // decisive moments are, so the default run does not depend on the sample landing there.
    std::set<std::string> every = {};
};

const Scenario kScenarios[] = {
    {"enable", {{"install", "a.zip", "--name", "A"}, {"install", "b.zip", "--name", "B"}, {"enable", "1"}}, {"enable", "2"}},
    {"disable", {{"install", "a.zip", "--name", "A"}, {"install", "b.zip", "--name", "B"}, {"enable", "1"}, {"enable", "2"}},
     {"disable", "1"}},
    {"order", {{"install", "a.zip", "--name", "A"}, {"install", "b.zip", "--name", "B"}, {"enable", "1"}, {"enable", "2"}},
     {"order", "2", "1"}},
    {"uninstall", {{"install", "a.zip", "--name", "A"}, {"install", "b.zip", "--name", "B"}, {"enable", "1"}},
     {"uninstall", "1"}},
    {"install", {{"install", "a.zip", "--name", "A"}, {"enable", "1"}}, {"install", "c.zip", "--name", "C"}},
    // Two markers and the order change at once, and three game files change hands.
    {"profile apply",
     {{"install", "a.zip", "--name", "A"},
      {"install", "b.zip", "--name", "B"},
      {"install", "c.zip", "--name", "C"},
      {"enable", "1"},
      {"enable", "3"},
      {"profile", "save", "one"},
      {"disable", "1"},
      {"enable", "2"},
      {"order", "2", "3", "1"}},
     {"profile", "apply", "one"},
     {"rename", "unlink"}},
};

struct Point {
    std::string syscall;
    int k = 0;
};

// strace and the arguments that every traced run shares. LeakSanitizer cannot run under ptrace, so the
// traced program of a sanitizer build runs without it (the untraced runs keep it).
std::vector<std::string> strace_with(const std::vector<std::string>& arguments) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> command = {kStrace, "-f", "-qq", "-E",
                                        std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                                            "detect_leaks=0"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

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

bool is_temporary_name(const std::string& name) {
    return name.ends_with(".tmp") || name.ends_with(".previous") || name.starts_with(".installing-") ||
           name.starts_with(".uninstall-") || name == "activation.journal" || name == "activation.target" ||
           name.starts_with(".modreplace.");
}

class KillMatrix : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kStrace)) GTEST_SKIP() << plexo::testing::lacks("strace", "strace is not installed (scripts/setup installs it)");
        sandbox.make_game({"765432"});
        game_0000 = sandbox.local_data() / "765432" / "0000";
        for (const auto& [path, content] : kOriginals) plexo::testing::writeFile(game_0000 / path, content);
        for (const auto& [zip, files] : kPackages) {
            std::map<std::string, std::string> entries;
            for (const auto& [path, content] : files) entries["0000/" + path] = content;
            write_zip(sandbox.work_dir() / zip, entries);
        }
        const CtlRun located = sandbox.run({"locate", "--set", sandbox.local_data().string()});
        ASSERT_EQ(located.exit_code, 0) << located.err;
        saved = sandbox.program_dir().parent_path() / "saved";
        initial = sandbox.program_dir().parent_path() / "initial";
        fs::copy(sandbox.local_data(), initial, fs::copy_options::recursive);
    }

    // Each scenario starts from the unmodded game and an empty store.
    void reset() {
        fs::remove_all(sandbox.program_dir() / "mods");
        fs::remove_all(sandbox.local_data());
        fs::copy(initial, sandbox.local_data(), fs::copy_options::recursive);
    }

    // The state before the operation, kept and put back before every point.
    void save() {
        fs::remove_all(saved);
        fs::create_directories(saved);
        fs::copy(sandbox.program_dir() / "mods", saved / "mods", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::copy(sandbox.local_data(), saved / "LocalData", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    void restore() {
        fs::remove_all(sandbox.program_dir() / "mods");
        fs::remove_all(sandbox.local_data());
        fs::copy(saved / "mods", sandbox.program_dir() / "mods", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::copy(saved / "LocalData", sandbox.local_data(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }

    // Installed mods in load order, with their packages' files, as the store records them.
    struct Recorded {
        std::vector<std::pair<std::uint64_t, bool>> mods;  // id, enabled; top first
        bool operator==(const Recorded&) const = default;
    };
    Recorded recorded() {
        const CtlRun listed = sandbox.run({"list", "--json"});
        EXPECT_EQ(listed.exit_code, 0) << listed.err;
        Recorded state;
        if (listed.exit_code != 0) return state;
        const auto document = plexo::json::parse_object(listed.out, "no JSON");
        for (const auto& mod : plexo::json::find(document, "mods")->array)
            state.mods.emplace_back(plexo::json::get_uint64(mod, "id"), plexo::json::find(mod, "enabled")->boolean);
        return state;
    }

    // Mod IDs are given in install order, so ID n is the n-th package a scenario installs.
    const Files& files_of(std::uint64_t id) const { return kPackages.at(install_order.at(id - 1)); }

    // The game folder the recorded state calls for, folders included.
    TreeSnapshot expected_game(const Recorded& state) const {
        Files files = kOriginals;
        std::set<std::string> touched;
        for (const auto& [zip, package] : kPackages)
            for (const auto& [path, content] : package) touched.insert(path);
        for (const std::string& path : touched) {
            std::optional<std::string> content;
            for (const auto& [id, enabled] : state.mods) {
                if (!enabled) continue;
                const Files& package = files_of(id);
                if (const auto it = package.find(path); it != package.end()) {
                    content = it->second;
                    break;
                }
            }
            if (!content && kOriginals.count(path) != 0) content = kOriginals.at(path);
            if (content) {
                files[path] = *content;
            } else {
                files.erase(path);
            }
        }
        TreeSnapshot snapshot;
        for (const auto& [path, content] : files) {
            snapshot[path] = "file:" + content;
            for (fs::path folder = fs::path(path).parent_path(); !folder.empty(); folder = folder.parent_path())
                snapshot[folder.string()] = "dir";
        }
        return snapshot;
    }

    // Game files only, without temporary files (allowed right after a kill).
    static Files game_files(const TreeSnapshot& snapshot) {
        Files files;
        for (const auto& [path, kind] : snapshot)
            if (kind.starts_with("file:") && !is_temporary_name(fs::path(path).filename().string()))
                files[path] = kind.substr(5);
        return files;
    }

    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        for (const fs::path& root : {sandbox.program_dir() / "mods", game_0000.parent_path()})
            for (const auto& entry : fs::recursive_directory_iterator(root))
                if (is_temporary_name(entry.path().filename().string()) ||
                    entry.path().filename().string().ends_with(".modapply.tmp"))
                    found.push_back(entry.path().string());
        const fs::path transactions = sandbox.program_dir() / "mods/backup/.transactions";
        if (fs::exists(transactions) && !fs::is_empty(transactions)) found.push_back(transactions.string());
        return found;
    }

    // Every writing system call of one uninterrupted run of the operation, as (syscall, k) points.
    std::vector<Point> count_points(const Scenario& scenario) {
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

    void prepare(const Scenario& scenario) {
        reset();
        install_order.clear();
        for (const auto& command : scenario.setup) {
            const CtlRun run = sandbox.run(command);
            ASSERT_EQ(run.exit_code, 0) << command.front() << ": " << run.err;
            if (command.front() == "install") install_order.push_back(command[1]);
        }
        if (scenario.operation.front() == "install") install_order.push_back(scenario.operation[1]);
        save();
        before = recorded();
        before_game = snapshotTree(game_0000);
        ASSERT_EQ(before_game, expected_game(before));
        const CtlRun done = sandbox.run(scenario.operation);
        ASSERT_EQ(done.exit_code, 0) << done.err;
        after = recorded();
        after_game = snapshotTree(game_0000);
        ASSERT_EQ(after_game, expected_game(after));
        ASSERT_NE(before, after);
        restore();
    }

    CtlSandbox sandbox;
    fs::path game_0000;
    fs::path saved;
    fs::path initial;
    std::vector<std::string> install_order;
    Recorded before, after;
    TreeSnapshot before_game, after_game;
};

TEST_F(KillMatrix, AKillAnywhereLeavesWholeFilesAndTheNextRunCleansUp) {
    for (const Scenario& scenario : kScenarios) {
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

            const Files files = game_files(snapshotTree(game_0000));
            const Files old_files = game_files(before_game), new_files = game_files(after_game);
            std::set<std::string> paths;
            for (const Files* f : {&files, &old_files, &new_files})
                for (const auto& [path, content] : *f) paths.insert(path);
            for (const std::string& path : paths) {
                const auto version = [&](const Files& f) {
                    const auto it = f.find(path);
                    return it == f.end() ? std::string("<absent>") : it->second;
                };
                const std::string now = version(files);
                EXPECT_TRUE(now == version(old_files) || now == version(new_files)) << path << " is " << now;
            }
            if (files != old_files || snapshotTree(sandbox.program_dir() / "mods") != snapshotTree(saved / "mods"))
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
    for (const Scenario& scenario : kScenarios) {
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

// A close of the lock file that fails without dropping the descriptor (strace's injection skips the call)
// must not make the next acquisition in the same run wait for the lock this process still holds.
TEST_F(KillMatrix, AFailingCloseOfTheLockFileNeitherHangsNorChangesTheOutcome) {
    const std::string lock_file = (sandbox.program_dir() / ".plexo.lock").string();
    for (const Scenario& scenario : kScenarios) {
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
