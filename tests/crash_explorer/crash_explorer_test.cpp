// The store under a power cut at any point of enable, disable, order, uninstall, install and a profile
// switch. The operation runs once through the real plexoctl under strace; from its file-system calls
// the crash model (crash_model.h) builds every state the disk could hold after a power cut. Each state
// is written over the store and the game folder, and the next start is run (plexoctl status). Then:
//   - nothing temporary is left in the store or the game folder;
//   - each game file is wholly its version before or after the operation, and the game folder is what
//     the store records;
//   - the store lists the mods it held before or after the operation, each with the files of its
//     package, and the shared backup of each game file an installed mod replaces is the original.
//
// By default a sample of the states is checked, drawn with a fixed seed that the output names
// (PLEXO_CRASH_SEED=<n> draws another); PLEXO_CRASH_FULL=1 checks every state.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>

#include "tests/app/plexoctl/store_scenarios.h"
#include "tests/crash_explorer/crash_model.h"
#include "tests/support/skip_policy.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::testing;
using namespace plexo::testing::crash;

constexpr std::uint64_t kDefaultSeed = 20240611;

// States checked per operation by default: a sanitizer build runs plexoctl several times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kSampleSize = 4;
#else
constexpr std::size_t kSampleSize = 40;
#endif

bool full_exploration() {
    const char* full = std::getenv("PLEXO_CRASH_FULL");
    return full != nullptr && std::string(full) == "1";
}

std::uint64_t seed() {
    const char* text = std::getenv("PLEXO_CRASH_SEED");
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : kDefaultSeed;
}

// `count` of `total` indices drawn with `seed`, ascending. The draw uses the generator's raw output (the
// standard fixes mt19937_64's sequence, not the distributions'), so a seed names the same sample on
// every system.
std::vector<std::size_t> draw(std::size_t total, std::size_t count, std::uint64_t seed) {
    std::vector<std::size_t> indices(total);
    for (std::size_t i = 0; i < total; ++i) indices[i] = i;
    std::mt19937_64 generator(seed);
    for (std::size_t i = 0; i < count && i + 1 < total; ++i)
        std::swap(indices[i], indices[i + generator() % (total - i)]);
    indices.resize(std::min(count, total));
    std::sort(indices.begin(), indices.end());
    return indices;
}

class CrashExplorer : public StoreScenarioTest {
protected:
    void SetUp() override {
        if (!fs::exists(kStrace))
            GTEST_SKIP() << lacks("strace", "strace is not installed (scripts/setup installs it)");
        StoreScenarioTest::SetUp();
    }

    // What is wrong after the next start on the state now on disk.
    std::vector<std::string> check_recovery() {
        std::vector<std::string> wrong;
        const fs::path mods = sandbox.program_dir() / "mods";
        const CtlRun started = sandbox.run({"status"});
        if (started.exit_code != 0)
            wrong.push_back("plexoctl status exited with " + std::to_string(started.exit_code) + ": " + started.err);
        const TreeSnapshot game = snapshotTree(game_0000);
        for (const std::string& path : leftovers()) wrong.push_back("left behind: " + path);
        for (const std::string& mixed : neither_before_nor_after(game_files(game)))
            wrong.push_back("game file " + mixed);

        std::string list_error;
        const Recorded state = listed(list_error);
        if (!list_error.empty()) wrong.push_back("the store cannot be listed: " + list_error);
        if (state != before && state != after)
            wrong.push_back("the store lists " + describe(state) + ", neither " + describe(before) + " nor " +
                            describe(after));
        if (const std::string diff = treeDiff(expected_game(state), game); !diff.empty())
            wrong.push_back("the game folder is not what the store records:\n" + diff);
        for (const auto& [id, enabled] : state.mods) {
            for (const auto& [path, content] : files_of(id)) {
                const auto read = [](const fs::path& file) {
                    std::error_code ec;
                    return fs::is_regular_file(file, ec) ? readFile(file) : std::string("<missing>");
                };
                const fs::path stored = mods / "mod" / std::to_string(id) / "0000" / path;
                if (read(stored) != content)
                    wrong.push_back("mod " + std::to_string(id) + " holds " + path + " = " + read(stored));
                if (const auto original = kScenarioOriginals.find(path); original != kScenarioOriginals.end()) {
                    const fs::path backup = mods / "backup/files/0000" / path;
                    if (read(backup) != original->second)
                        wrong.push_back("the shared backup of " + path + " is " + read(backup));
                }
            }
        }
        return wrong;
    }

    void explore(const std::string& name) {
        const auto scenario = std::find_if(kStoreScenarios.begin(), kStoreScenarios.end(),
                                           [&](const StoreScenario& s) { return s.name == name; });
        ASSERT_NE(scenario, kStoreScenarios.end());
        prepare(*scenario);
        if (HasFatalFailure()) return;

        CrashModel model({{"mods", sandbox.program_dir() / "mods"}, {"LocalData", sandbox.local_data()}},
                         sandbox.work_dir());
        model.snapshot();
        const fs::path log = sandbox.program_dir().parent_path() / "crash-trace.log";
        const CtlRun traced = sandbox.run_wrapped(strace_with(trace_arguments(log)), scenario->operation);
        ASSERT_EQ(traced.exit_code, 0) << traced.err;
        model.replay(read_trace(log));
        ASSERT_EQ(model.problems(), std::vector<std::string>{});
        ASSERT_EQ(treeDiff(model.final_state(), model.read_roots()), "") << "the model did not follow the run";

        std::size_t candidates = 0;
        const std::vector<CrashState> states = model.states(&candidates);
        const bool full = full_exploration();
        const std::vector<std::size_t> chosen = draw(states.size(), full ? states.size() : kSampleSize, seed());
        std::cout << "[ crash    ] " << name << ": per-object durability with ordered metadata (crash_model.h); "
                  << model.metadata_calls() << " metadata, " << model.data_calls() << " data and " << model.sync_calls()
                  << " sync calls; " << model.crash_points() << " crash points; " << states.size()
                  << " distinct states of " << candidates << " built; checking "
                  << (chosen.size() == states.size()
                          ? "all of them"
                          : std::to_string(chosen.size()) + " drawn with seed " + std::to_string(seed()))
                  << std::endl;

        std::size_t violations = 0;
        std::string report;
        for (const std::size_t index : chosen) {
            model.materialise(states[index]);
            const std::vector<std::string> wrong = check_recovery();
            if (wrong.empty()) continue;
            if (++violations > 3) continue;
            report += "\n  state " + std::to_string(index) + ": " + states[index].description;
            for (const std::string& what : wrong) report += "\n    ✗ " + what;
        }
        std::cout << "[ crash    ] " << name << ": " << violations << " violations" << std::endl;
        EXPECT_EQ(violations, 0u) << report;
    }
};

TEST_F(CrashExplorer, EnableRecoversFromAnyPowerCut) { explore("enable"); }
TEST_F(CrashExplorer, DisableRecoversFromAnyPowerCut) { explore("disable"); }
TEST_F(CrashExplorer, OrderRecoversFromAnyPowerCut) { explore("order"); }
TEST_F(CrashExplorer, UninstallRecoversFromAnyPowerCut) { explore("uninstall"); }
TEST_F(CrashExplorer, InstallRecoversFromAnyPowerCut) { explore("install"); }
TEST_F(CrashExplorer, ProfileApplyRecoversFromAnyPowerCut) { explore("profile apply"); }

}  // namespace
