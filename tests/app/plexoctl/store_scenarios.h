#pragma once
// The store operations that the kill matrix and the crash-state explorer interrupt, and what both check
// afterwards. Each scenario starts from a small unmodded game and an empty store, runs its set-up
// commands through the real plexoctl, then one operation whose before- and after-states are recorded.
// A recorded state is the installed mods in load order with their enabled flags, which determines the
// whole game folder (expected_game).

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/plexoctl/ctl_sandbox.h"
#include "tests/support/tree_snapshot.h"

namespace plexo::testing {

using GameFiles = std::map<std::string, std::string>;  // path below 0000 → content

// The game's files before any mod, and the packages the scenarios install.
extern const GameFiles kScenarioOriginals;
extern const std::map<std::string, GameFiles> kScenarioPackages;  // ZIP name → its files below 0000

struct StoreScenario {
    const char* name;
    std::vector<std::vector<std::string>> setup;  // plexoctl command lines run once before
    std::vector<std::string> operation;
    // System calls whose every point the kill matrix visits besides its sample: the steps where a
    // scenario's few decisive moments are.
    std::set<std::string> every = {};
};

// enable, disable, order, uninstall, install and profile apply.
extern const std::vector<StoreScenario> kStoreScenarios;

inline constexpr const char* kStrace = "/usr/bin/strace";

// strace and the arguments that every traced run shares. LeakSanitizer cannot run under ptrace, so the
// traced program of a sanitizer build runs without it (the untraced runs keep it).
std::vector<std::string> strace_with(const std::vector<std::string>& arguments);

// The names of the files the store and the executor write before renaming them into place, and the
// staging names of install and uninstall: allowed right after an interruption, debris after a recovery.
bool is_temporary_name(const std::string& name);

// Game files only, without temporary files.
GameFiles game_files(const TreeSnapshot& snapshot);

class StoreScenarioTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Installed mods in load order, as the store lists them (plexoctl list --json).
    struct Recorded {
        std::vector<std::pair<std::uint64_t, bool>> mods;  // id, enabled; top first
        bool operator==(const Recorded&) const = default;
    };
    Recorded recorded();
    // The same, read by this process without starting plexoctl (so without its recovery); empty mods
    // and a message in `error` when the store cannot be listed.
    Recorded listed(std::string& error) const;

    // Each scenario starts from the unmodded game and an empty store.
    void reset();
    // The state before the operation, kept and put back before every point.
    void save();
    void restore();

    // Runs the set-up of `scenario`, saves the state, runs the operation once to record the after-state,
    // and restores the before-state.
    void prepare(const StoreScenario& scenario);

    // Mod IDs are given in install order, so ID n is the n-th package a scenario installs.
    const GameFiles& files_of(std::uint64_t id) const;

    // The game folder the recorded state calls for, folders included.
    TreeSnapshot expected_game(const Recorded& state) const;

    // "<path> is <content>" for each game file of `files` (game_files) that is neither its version
    // before the operation nor the one after it ("<absent>" for a missing file).
    std::vector<std::string> neither_before_nor_after(const GameFiles& files) const;

    // Temporary files and staging folders in the store and the game folder.
    std::vector<std::string> leftovers() const;

    static std::string describe(const Recorded& state);

    CtlSandbox sandbox;
    std::filesystem::path game_0000;
    std::filesystem::path saved;
    std::filesystem::path initial;
    std::vector<std::string> install_order;
    Recorded before, after;
    TreeSnapshot before_game, after_game;
};

}  // namespace plexo::testing
