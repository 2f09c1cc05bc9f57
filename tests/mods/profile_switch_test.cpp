// Switching between two saved profiles that differ in ten mods: one transaction that rewrites exactly the
// game files whose winner changes, rolls back on a failure, and is finished or undone by the recovery
// after a crash, depending on whether its record of the new state was written.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "mods/apply_execute.h"
#include "mods/apply_plan.h"
#include "mods/enabled_state.h"
#include "mods/mod_actions.h"
#include "mods/mod_replace/fault_injection.h"
#include "mods/pending_state.h"
#include "mods/profiles.h"
#include "mods/store_recovery.h"
#include "tests/mods/activation_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::mods;
using plexo::testing::ActivationFixture;
using plexo::testing::FileMap;
using plexo::testing::snapshotTree;
using plexo::testing::TreeSnapshot;

struct State {
    ModIdList order;
    ModIdSet enabled;
};

// Fifteen mods. Each has a file of its own (odd ones replace a game file, even ones add one); a few files
// are shared, so that moving mod 12 to the top and swapping mods 6-10 for 11-15 changes some winners
// and leaves others.
class ProfileSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        std::map<std::uint64_t, FileMap> packages;
        for (std::uint64_t i = 1; i <= 15; ++i) {
            const std::string own = "a/" + std::to_string(i) + ".bytes";
            if (i % 2 == 1) originals[own] = "original " + own;
            packages[i][own] = "";
        }
        originals["b/s1.bytes"] = "original s1";
        originals["c/untouched.bytes"] = "no mod has it";
        originals["b/s2.bytes"] = "original s2";
        for (const std::uint64_t i : {1, 6, 11}) packages[i]["b/s1.bytes"] = "";
        for (const std::uint64_t i : {6, 11}) packages[i]["b/s2.bytes"] = "";
        for (const std::uint64_t i : {3, 12}) packages[i]["b/s3.bytes"] = "";
        for (const std::uint64_t i : {2, 7, 12}) packages[i]["b/s4.bytes"] = "";
        for (const auto& [path, content] : originals) store.game_file(path, content);
        for (auto& [i, files] : packages) {
            for (auto& [path, content] : files) content = "mod " + std::to_string(i) + " " + path;
            const std::uint64_t id = store.install(files);
            ASSERT_EQ(id, i);
            supplied[id] = files;
        }
        for (std::uint64_t i = 1; i <= 15; ++i) one.order.push_back(i);
        for (std::uint64_t i = 1; i <= 10; ++i) one.enabled.insert(i);
        two.order = {12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15};
        two.enabled = {1, 2, 3, 4, 5, 11, 12, 13, 14, 15};

        reach(one);
        ASSERT_TRUE(save_profile(P(), "一", ExistingProfile::Refuse).ok);
        reach(two);
        ASSERT_TRUE(save_profile(P(), "二", ExistingProfile::Refuse).ok);
    }

    fs::path P() const { return store.program_dir(); }
    fs::path G() const { return store.game_dir(); }

    // Toggles and an order save, one by one.
    void reach(const State& state) {
        for (std::uint64_t i = 1; i <= 15; ++i) {
            const Activation activation = state.enabled.count(i) != 0 ? Activation::Enable : Activation::Disable;
            ASSERT_TRUE(set_enabled(P(), G(), i, activation).ok);
        }
        ASSERT_TRUE(save_load_order(P(), G(), state.order).ok);
    }

    // Which mod the game takes each file from (0: the unmodded game), by the test's own reading of the rule.
    std::map<std::string, std::uint64_t> winners(const State& state) const {
        std::map<std::string, std::uint64_t> winner;
        for (const auto& [id, files] : supplied)
            for (const auto& [path, content] : files) winner.emplace(path, 0);
        for (auto it = state.order.rbegin(); it != state.order.rend(); ++it)
            if (state.enabled.count(*it) != 0)
                for (const auto& [path, content] : supplied.at(*it)) winner[path] = *it;
        return winner;
    }

    TreeSnapshot expected_game(const State& state) const {
        std::map<std::string, std::string> files = originals;
        for (const auto& [path, id] : winners(state)) {
            if (id != 0) {
                files[path] = supplied.at(id).at(path);
            } else if (originals.count(path) == 0) {
                files.erase(path);
            }
        }
        TreeSnapshot snapshot;
        for (const auto& [path, content] : files) {
            snapshot[path] = "file:" + content;
            snapshot[fs::path(path).parent_path().string()] = "dir";
        }
        return snapshot;
    }

    // Inode, modification and status-change time of every game file: a rewritten file differs in one.
    using Stamp = std::tuple<ino_t, std::int64_t, std::int64_t>;
    std::map<std::string, Stamp> stamps() const {
        std::map<std::string, Stamp> all;
        for (const auto& entry : fs::recursive_directory_iterator(store.game_0000())) {
            struct ::stat st {};
            if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
            all[fs::relative(entry.path(), store.game_0000()).string()] = {st.st_ino, ns(st.st_mtim), ns(st.st_ctim)};
        }
        return all;
    }

    // The switch from `from` to the profile `name` (whose state is `to`), checked file by file.
    void expect_switch(const std::string& name, const State& from, const State& to) {
        const std::map<std::string, Stamp> before = stamps();
        const ProfileApplyResult result = apply_profile(P(), G(), name);
        ASSERT_TRUE(result.ok) << result.message;
        EXPECT_EQ(result.message, "已应用方案“" + name + "”");
        EXPECT_EQ(snapshotTree(store.game_0000()), expected_game(to)) << "byte for byte";

        const auto old_winner = winners(from), new_winner = winners(to);
        int rewritten = 0;
        const std::map<std::string, Stamp> after = stamps();
        for (const auto& [path, winner] : new_winner) {
            const auto was = before.find(path), now = after.find(path);
            const bool same_file = was != before.end() && now != after.end() && was->second == now->second;
            if (winner != old_winner.at(path)) {
                ++rewritten;
                EXPECT_FALSE(same_file) << path << " changes hands and must be rewritten";
            } else {
                EXPECT_TRUE(same_file || (was == before.end() && now == after.end())) << path << " must stay untouched";
            }
        }
        EXPECT_GE(rewritten, 10);
        for (const auto& [path, stamp] : before) {
            if (old_winner.count(path) == 0) {
                EXPECT_EQ(after.at(path), stamp) << path << " is no mod's file";
            }
        }
        expect_store(to);
    }

    void expect_store(const State& state) {
        const std::vector<InstalledMod> installed = list_installed(P());
        ModIdList order;
        ModIdSet enabled;
        for (const InstalledMod& mod : installed) {
            order.push_back(mod.id);
            if (mod.enabled) enabled.insert(mod.id);
        }
        EXPECT_EQ(order, state.order);
        EXPECT_EQ(enabled, state.enabled);
        EXPECT_FALSE(fs::exists(P() / "mods/activation.target"));
        EXPECT_FALSE(fs::exists(P() / "mods/activation.journal"));
    }

    ActivationFixture store;
    std::map<std::string, std::string> originals;
    std::map<std::uint64_t, FileMap> supplied;
    State one, two;
};

TEST_F(ProfileSwitch, RewritesExactlyTheFilesWhoseWinnerChanges) {
    expect_switch("一", two, one);
    expect_switch("二", one, two);

    // The profile in force already: nothing is written.
    const auto before = stamps();
    const ProfileApplyResult again = apply_profile(P(), G(), "二");
    EXPECT_TRUE(again.ok) << again.message;
    EXPECT_EQ(stamps(), before);

    const ProfileApplyResult unknown = apply_profile(P(), G(), "三");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.message, "方案“三”不存在");
}

TEST_F(ProfileSwitch, AppliesTheRestAndNamesModsNoLongerInstalled) {
    ASSERT_TRUE(uninstall(P(), G(), 7).ok);
    ASSERT_TRUE(uninstall(P(), G(), 11).ok);  // disabled in "一": not worth a word
    const ProfileApplyResult result = apply_profile(P(), G(), "一");
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.message, "已应用方案“一”；以下 Mod 已不存在，未开启：mod7（ID 7）");
    EXPECT_EQ(result.missing, (std::vector<ProfileMod>{{7, "mod7", true}}));

    supplied.erase(7);
    supplied.erase(11);
    State rest = one;
    rest.order.erase(std::find(rest.order.begin(), rest.order.end(), 7));
    rest.order.erase(std::find(rest.order.begin(), rest.order.end(), 11));
    rest.enabled.erase(7);
    EXPECT_EQ(snapshotTree(store.game_0000()), expected_game(rest));
    expect_store(rest);
}

TEST_F(ProfileSwitch, AFailedSwitchLeavesGameAndStoreAsTheyWere) {
    const auto game = store.snapshot_game();
    const auto markers = store.snapshot_markers();
    const std::string order = store.order_text();
    {
        auto count = std::make_shared<std::atomic<int>>(0);
        mod_replace::testing::set_fault_hook([=](mod_replace::FailureStage at, const fs::path&) {
            return at == mod_replace::FailureStage::replace && ++*count == 4 ? EIO : 0;
        });
        const ProfileApplyResult result = apply_profile(P(), G(), "一");
        mod_replace::testing::set_fault_hook({});
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, "替换 Mod 文件失败（1 个文件）");
    }
    EXPECT_EQ(store.snapshot_game(), game);
    EXPECT_EQ(store.snapshot_markers(), markers);
    EXPECT_EQ(store.order_text(), order);
    expect_store(two);
    expect_switch("一", two, one);
}

// What a kill leaves between the steps of apply_profile, made with its own public pieces, and what the
// next start's recovery makes of it.
TEST_F(ProfileSwitch, RecoveryFinishesACommittedSwitchAndUndoesAnUncommittedOne) {
    for (const bool committed : {false, true}) {
        SCOPED_TRACE(committed ? "killed after the record of the new state" : "killed before it");
        ApplyPlan plan = build_plan(P(), two.order, two.enabled, one.order, one.enabled);
        begin_activation(P(), plan);
        ASSERT_TRUE(execute(G(), plan, PlanSide::After).failures.empty());
        if (committed) {
            commit_pending_state(P(), one.order, one.enabled);
            // Killed half way through the markers: one of the five to clear is gone, none written yet.
            ASSERT_TRUE(clear_enabled(P(), 11));
        }
        const RecoveryReport report = recover_store(P(), G());
        EXPECT_TRUE(report.ok()) << report.failure_message();
        const State& expected = committed ? one : two;
        EXPECT_EQ(snapshotTree(store.game_0000()), expected_game(expected));
        expect_store(expected);
        if (!committed) continue;
        // A damaged record is a failure, and the game folder waits for it instead of following half a switch.
        plan = build_plan(P(), one.order, one.enabled, two.order, two.enabled);
        begin_activation(P(), plan);
        ASSERT_TRUE(execute(G(), plan, PlanSide::After).failures.empty());
        plexo::testing::writeFile(P() / "mods/activation.target", "enabled 1 x\n");
        const auto game = snapshotTree(store.game_0000());
        const RecoveryReport damaged = recover_store(P(), G());
        EXPECT_EQ(damaged.failure_message(),
                  "无法完成上次中断的操作：Mod 状态记录无效：" + (P() / "mods/activation.target").string());
        EXPECT_EQ(snapshotTree(store.game_0000()), game);
        EXPECT_TRUE(fs::exists(P() / "mods/activation.journal"));
    }
}

}  // namespace
