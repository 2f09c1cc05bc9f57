// plexoctl conflicts and plexoctl profile through the real binary, on a store with three mods of which
// two replace the same game file.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "mods/json.h"
#include "tests/app/plexoctl/ctl_sandbox.h"
#include "tests/support/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;
using plexo::testing::CtlRun;
using plexo::testing::CtlSandbox;
using plexo::testing::write_zip;

class PlexoctlModSets : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox.make_game({"765432"});
        game_0000 = sandbox.local_data() / "765432" / "0000";
        // The originals exist before any enable, so the tests can check that a profile switch puts
        // them back.
        plexo::testing::writeFile(game_0000 / "3a/3a1f0c", "original 3a1f0c");
        plexo::testing::writeFile(game_0000 / "3a/3a77b2", "original 3a77b2");
        // locate --set records this LocalData, so every later command acts on game_0000.
        ASSERT_EQ(sandbox.run({"locate", "--set", sandbox.local_data().string()}).exit_code, 0);
        // 1 and 2 both replace 3a1f0c; 3 shares nothing.
        write_zip(sandbox.work_dir() / "a.zip", {{"0000/3a/3a1f0c", "A"}, {"mod.json", R"({"name":"卡图 A","txt":""})"}});
        write_zip(sandbox.work_dir() / "b.zip",
                  {{"0000/3a/3a1f0c", "B"}, {"0000/3a/3a77b2", "B"}, {"mod.json", R"({"name":"卡图 B","txt":""})"}});
        write_zip(sandbox.work_dir() / "c.zip", {{"0000/c1/new.bin", "C"}, {"mod.json", R"({"name":"场景 C","txt":""})"}});
        const CtlRun installed = sandbox.run({"install", "a.zip", "b.zip", "c.zip"});
        ASSERT_EQ(installed.exit_code, 0) << installed.err;
    }

    // A failed exit code is recorded without stopping the test, and the run is still returned so
    // its output can be compared.
    CtlRun run_ok(const std::vector<std::string>& args) {
        const CtlRun run = sandbox.run(args);
        EXPECT_EQ(run.exit_code, 0) << args.front() << ": " << run.err;
        return run;
    }

    plexo::json::Value json_of(const CtlRun& run) const {
        return plexo::json::parse_object(run.out, "plexoctl printed no JSON object");
    }

    CtlSandbox sandbox;
    fs::path game_0000;
};

// With 1, 2 and 3 enabled in that order, the earlier mod in the load order wins: 1 keeps
// 3a/3a1f0c. Mod 2 still supplies 3a77b2, so it is only partly overwritten. Mod 3 conflicts with
// nothing and gets no row in the text table.
TEST_F(PlexoctlModSets, ConflictsNameTheWinnerAndFollowTheOrder) {
    EXPECT_EQ(run_ok({"conflicts"}).out, "已开启的 Mod 之间没有冲突\n");
    run_ok({"enable", "1"});
    run_ok({"enable", "2"});
    run_ok({"enable", "3"});

    EXPECT_EQ(run_ok({"conflicts"}).out,
              "ID  冲突        名称\n"
              " 1  全部生效    卡图 A（与 1 个 Mod 冲突，文件均未被覆盖）\n"
              " 2  部分被覆盖  卡图 B（与 1 个 Mod 冲突，1 个文件被覆盖）\n"
              "\n"
              "冲突文件（1 个；提供它的 Mod 按加载顺序列出，排在前面的生效）：\n"
              "3a/3a1f0c\n"
              "  生效     1  卡图 A\n"
              "  被覆盖   2  卡图 B\n");

    // Reordering flips the winner, and the mod that had only the contested file now loses all.
    run_ok({"order", "2", "1", "3"});
    // After "order 2 1 3", mod 2 comes first, so its "B" is now the game's 3a1f0c. Mod 1 had only
    // that contested file, so it loses all of its files.
    EXPECT_EQ(plexo::testing::readFile(game_0000 / "3a/3a1f0c"), "B");
    const auto report = json_of(run_ok({"conflicts", "--json"}));
    const auto& mods = plexo::json::find(report, "mods")->array;
    // Unlike the text table, the JSON lists every enabled mod in load order, including 3 with kind
    // "none".
    ASSERT_EQ(mods.size(), 3u) << "every enabled mod, in load order";
    EXPECT_EQ(plexo::json::get_uint64(mods[0], "id"), 2u);
    EXPECT_EQ(plexo::json::get_string(mods[0], "kind"), "wins_all");
    EXPECT_EQ(plexo::json::get_string(mods[1], "kind"), "loses_all");
    EXPECT_EQ(plexo::json::get_string(mods[1], "label"), "被完全覆盖");
    EXPECT_EQ(plexo::json::get_string(mods[1], "summary"), "与 1 个 Mod 冲突，全部 1 个文件被覆盖");
    EXPECT_EQ(plexo::json::get_string(mods[2], "kind"), "none");
    const auto& files = plexo::json::find(report, "files")->array;
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(plexo::json::get_string(files[0], "path"), "3a/3a1f0c");
    EXPECT_EQ(plexo::json::get_uint64(files[0], "winner"), 2u);

    // An ID narrows the report to that mod. A mod without conflicts, a disabled mod, an unknown ID
    // (exit 1) and a non-numeric ID (exit 2) each get their own answer.
    const auto one = run_ok({"conflicts", "1"});
    EXPECT_NE(one.out.find(" 1  被完全覆盖  卡图 A"), std::string::npos) << one.out;
    EXPECT_EQ(one.out.find("卡图 B（"), std::string::npos) << "only the mod asked for gets a row";
    EXPECT_EQ(run_ok({"conflicts", "3"}).out, "该 Mod 没有冲突\n");
    run_ok({"disable", "1"});
    EXPECT_EQ(run_ok({"conflicts", "1"}).out, "Mod 未开启，不参与冲突\n");

    const CtlRun unknown = sandbox.run({"conflicts", "99"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.err, "Mod 不存在\n");
    EXPECT_EQ(sandbox.run({"conflicts", "x"}).exit_code, 2);
}

// "卡图" saves mod 1 enabled in order 1 2 3. "全部 场景" saves 2 and 3 enabled in order 3 2 1, and as
// the last one saved it is current. The name column is the longest name plus four columns: "全部 场景"
// is 9 wide, giving 13; after the rename to "全部" it is 8.
TEST_F(PlexoctlModSets, ProfilesSaveListApplyRenameDelete) {
    EXPECT_EQ(run_ok({"profile", "list"}).out, "尚未保存方案\n");
    run_ok({"enable", "1"});
    EXPECT_EQ(run_ok({"profile", "save", "卡图"}).out, "已保存方案“卡图”\n");
    run_ok({"disable", "1"});
    run_ok({"enable", "2"});
    run_ok({"enable", "3"});
    run_ok({"order", "3", "2", "1"});
    EXPECT_EQ(run_ok({"profile", "save", "全部 场景"}).out, "已保存方案“全部 场景”\n");
    EXPECT_EQ(run_ok({"profile", "list"}).out,
              "方案         开启  状态\n"
              "卡图         1 个\n"
              "全部 场景    2 个  当前\n");

    // Applying "卡图" puts back mod 1's file and the original 3a77b2, because mod 2 is no longer
    // enabled. It also removes mod 3's added file.
    const CtlRun applied = run_ok({"profile", "apply", "卡图"});
    EXPECT_EQ(applied.out, "已应用方案“卡图”\n");
    EXPECT_EQ(plexo::testing::readFile(game_0000 / "3a/3a1f0c"), "A");
    EXPECT_EQ(plexo::testing::readFile(game_0000 / "3a/3a77b2"), "original 3a77b2");
    EXPECT_FALSE(fs::exists(game_0000 / "c1/new.bin"));
    const auto listed = json_of(run_ok({"list", "--json"}));
    const auto& mods = plexo::json::find(listed, "mods")->array;
    ASSERT_EQ(mods.size(), 3u);
    // The list follows the load order, so ID 1 first shows that the profile's order 1 2 3 replaced
    // 3 2 1.
    EXPECT_EQ(plexo::json::get_uint64(mods[0], "id"), 1u) << "the profile's order is back";
    EXPECT_TRUE(plexo::json::find(mods[0], "enabled")->boolean);
    EXPECT_FALSE(plexo::json::find(mods[1], "enabled")->boolean);

    const auto profiles = json_of(run_ok({"profile", "list", "--json"}));
    const auto& list = plexo::json::find(profiles, "profiles")->array;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(plexo::json::get_string(list[0], "name"), "卡图");
    // The applied profile becomes current. Profiles keep their save order, and each stores an
    // entry for all three installed mods, enabled or not.
    EXPECT_TRUE(plexo::json::find(list[0], "current")->boolean);
    EXPECT_FALSE(plexo::json::find(list[1], "current")->boolean);
    EXPECT_EQ(plexo::json::get_uint64(list[1], "enabled"), 2u);
    EXPECT_EQ(plexo::json::find(list[1], "mods")->array.size(), 3u);

    EXPECT_EQ(run_ok({"profile", "rename", "全部 场景", "全部"}).out, "已将方案“全部 场景”重命名为“全部”\n");
    run_ok({"uninstall", "3"});
    // After mod 3 is uninstalled, applying "全部" still succeeds: the lost mod is named in the
    // message and listed by ID under "missing", and mod 2 alone gives the game "B".
    const auto partly = json_of(run_ok({"profile", "apply", "全部", "--json"}));
    EXPECT_EQ(plexo::json::get_string(partly, "message"), "已应用方案“全部”；以下 Mod 已不存在，未开启：场景 C（ID 3）");
    const auto& missing = plexo::json::find(partly, "missing")->array;
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(plexo::json::get_uint64(missing[0], "id"), 3u);
    EXPECT_EQ(plexo::testing::readFile(game_0000 / "3a/3a1f0c"), "B");
    // The enabled count for "全部" drops to 1 because the uninstalled mod no longer counts, and the
    // status says how many mods are gone.
    EXPECT_EQ(run_ok({"profile", "list"}).out,
              "方案    开启  状态\n"
              "卡图    1 个\n"
              "全部    1 个  当前；1 个 Mod 已不存在\n");

    EXPECT_EQ(run_ok({"profile", "delete", "卡图"}).out, "已删除方案“卡图”\n");
    const CtlRun gone = sandbox.run({"profile", "apply", "卡图"});
    EXPECT_EQ(gone.exit_code, 1);
    EXPECT_EQ(gone.err, "方案“卡图”不存在\n");
    // With --json a failed command still writes its {"ok":false} report to stdout and exits 1; the
    // tab makes the name invalid.
    const CtlRun bad_name = sandbox.run({"profile", "save", "a\tb", "--json"});
    EXPECT_EQ(bad_name.exit_code, 1);
    EXPECT_EQ(bad_name.out, "{\"ok\":false,\"message\":\"方案名称不能包含控制字符\"}\n");
    // An unknown action, a rename without its new name and a bare "profile" are all usage errors.
    EXPECT_EQ(sandbox.run({"profile", "switch", "全部"}).exit_code, 2);
    EXPECT_EQ(sandbox.run({"profile", "rename", "全部"}).exit_code, 2);
    EXPECT_EQ(sandbox.run({"profile"}).exit_code, 2);
}

// A profiles.json cut off mid-array reads as no profiles and the list still succeeds. The file is
// moved byte for byte to profiles.json.damaged, and stderr names that path.
TEST_F(PlexoctlModSets, ADamagedProfilesFileIsNamedAndKept) {
    plexo::testing::writeFile(sandbox.program_dir() / "mods/profiles.json", "{\"profiles\": [");
    const CtlRun listed = run_ok({"profile", "list"});
    EXPECT_EQ(listed.out, "尚未保存方案\n");
    EXPECT_TRUE(listed.err.starts_with("方案文件已损坏，已移到 " +
                                       (sandbox.program_dir() / "mods/profiles.json.damaged").string() + "："))
        << listed.err;
    EXPECT_EQ(plexo::testing::readFile(sandbox.program_dir() / "mods/profiles.json.damaged"), "{\"profiles\": [");
}

}  // namespace
