// The crash model on a program whose faults are known: replacing a file by renaming a temporary file
// over it before its data is synced can leave an empty or partly written file after a power cut; with
// the data synced first, the file is always wholly the old or the new version.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <set>

#include "tests/app/plexoctl/store_scenarios.h"
#include "tests/crash_explorer/crash_model.h"
#include "tests/support/skip_policy.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace plexo::testing;
using namespace plexo::testing::crash;

int run(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string new_record() {
    std::string bytes;
    while (bytes.size() < 10000) bytes += "new record ";
    bytes.resize(10000);
    return bytes;
}

struct Explored {
    std::vector<CrashState> states;
    std::vector<std::string> problems;
    bool final_state_matches = false;
};

Explored explore_writer(const std::string& mode) {
    TempDir temp;
    const fs::path folder = temp / "store";
    writeFile(folder / "record", "old record");
    CrashModel model({{"store", folder}}, temp.path());
    model.snapshot();
    const fs::path log = temp / "trace.log";
    std::vector<std::string> command = strace_with(trace_arguments(log));
    command.insert(command.end(), {CRASH_PATTERN_WRITER, mode, folder.string()});
    EXPECT_EQ(run(command), 0);
    model.replay(read_trace(log));
    return {model.states(), model.problems(), model.final_state() == model.read_roots()};
}

TEST(CrashModel, ARenameBeforeTheDataIsSyncedIsCaughtAndTheSafeOrderPasses) {
    if (!fs::exists(kStrace)) GTEST_SKIP() << lacks("strace", "strace is not installed (scripts/setup installs it)");
    const std::set<std::string> whole = {"file:old record", "file:" + new_record()};
    for (const std::string mode : {"unsafe", "safe"}) {
        SCOPED_TRACE(mode);
        const Explored explored = explore_writer(mode);
        EXPECT_EQ(explored.problems, std::vector<std::string>{});
        EXPECT_TRUE(explored.final_state_matches);
        std::set<std::size_t> broken_sizes;  // sizes of records that are neither version
        bool old_seen = false, new_seen = false;
        for (const CrashState& state : explored.states) {
            const std::string& record = state.tree.at("store/record");
            old_seen = old_seen || record == "file:old record";
            new_seen = new_seen || record == "file:" + new_record();
            if (whole.count(record) == 0) broken_sizes.insert(record.size() - 5);
        }
        EXPECT_TRUE(old_seen && new_seen);
        if (mode == "unsafe") {
            // Lost wholly, or kept in whole blocks.
            EXPECT_EQ(broken_sizes, (std::set<std::size_t>{0, 4096, 8192}));
        } else {
            EXPECT_EQ(broken_sizes, std::set<std::size_t>{});
        }
    }
}

}  // namespace
