// plexoctl locate: the scan over a fake Steam library in the sandbox's home folder, and --set, which
// checks a typed folder like the window's manual entry and saves start.ini.

#include <gtest/gtest.h>

#include "game/start_config.h"
#include "mods/json.h"
#include "tests/app/plexoctl/ctl_sandbox.h"

namespace {

namespace fs = std::filesystem;
using plexo::testing::CtlSandbox;

// Exact stderr text every refused --set must print, trailing newline included; it is compared with
// EXPECT_EQ, so any change to the wording or punctuation fails each folder in the refusal loop
// below.
constexpr const char* kInvalid = "输入的路径不是有效的 Yu-Gi-Oh! Master Duel LocalData 目录。\n";

// Reads back what plexoctl saved, through the same loader the program uses, so the tests check the
// file on disk rather than what was printed; an empty game_user_dir is treated as nothing chosen
// yet.
plexo::game::StartConfig saved_config(const CtlSandbox& sandbox) {
    return plexo::game::load_start_config(sandbox.program_dir() / "start.ini");
}

TEST(PlexoctlLocate, ScanListsTheLibraryInTheHomeFolderWithItsUserFolders) {
    CtlSandbox sandbox;
    // Three folders are made under LocalData, but the all-zero one must be left out of the user
    // folders.
    sandbox.make_game({"200", "1000", "00000000"});
    const auto run = sandbox.run({"locate", "--json"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const plexo::json::Value doc = plexo::json::parse_object(run.out, "bad json");
    const plexo::json::Value* candidates = plexo::json::find(doc, "candidates");
    ASSERT_NE(candidates, nullptr);
    // Other real disks of the machine are scanned too, so only our library is looked for.
    const plexo::json::Value* ours = nullptr;
    for (const plexo::json::Value& candidate : candidates->array)
        if (plexo::json::get_string(candidate, "local_data") == sandbox.local_data().string()) ours = &candidate;
    ASSERT_NE(ours, nullptr) << run.out;
    EXPECT_EQ(plexo::json::get_string(*ours, "steam_root"), sandbox.steam_root().string());
    const plexo::json::Value* users = plexo::json::find(*ours, "user_folders");
    ASSERT_NE(users, nullptr);
    ASSERT_EQ(users->array.size(), 2u);  // 00000000 is not a user
    // The order is 1000 before 200 because the names are compared as text, character by character
    // ('1' < '2'), not as numbers.
    EXPECT_EQ(plexo::json::get_string(users->array[0], "name"), "1000");
    EXPECT_EQ(plexo::json::get_string(users->array[1], "name"), "200");

    const auto human = sandbox.run({"locate"});
    EXPECT_EQ(human.exit_code, 0);
    // The text listing labels the path with a full-width colon and ends the line right after the
    // path.
    EXPECT_NE(human.out.find("LocalData：" + sandbox.local_data().string() + "\n"), std::string::npos) << human.out;
    // User folders are printed one per line, indented six spaces, in the same text order as the
    // JSON.
    EXPECT_NE(human.out.find("      1000\n      200\n"), std::string::npos) << human.out;
    // Listing never settles anything: start.ini keeps its defaults.
    EXPECT_TRUE(saved_config(sandbox).game_user_dir.empty());
}

TEST(PlexoctlLocate, SetSavesTheOnlyUserFolderOfALocalData) {
    CtlSandbox sandbox;
    sandbox.make_game({"123456"});
    // Typed with a trailing slash, as shell completion leaves it.
    const auto run = sandbox.run({"locate", "--set", sandbox.local_data().string() + "/"});
    // The path was typed with a trailing slash, yet the saved value must equal local_data() /
    // "123456" exactly, so the slash has to be dropped before the user folder is joined.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto config = saved_config(sandbox);
    EXPECT_EQ(config.game_user_dir, sandbox.local_data() / "123456");
    // The Steam root is derived from the typed LocalData path, and the scan flag is set so it is
    // recorded as found.
    EXPECT_EQ(config.steam_dir, sandbox.steam_root());
    EXPECT_TRUE(config.steam_dir_scanned);
    // The file began as the default text, so its comments are there.
    EXPECT_NE(plexo::testing::readFile(sandbox.program_dir() / "start.ini").find("; Steam 安装目录路径"), std::string::npos);

    const auto listed = sandbox.run({"locate"});
    // Once saved, the plain listing marks that user folder as the one in use.
    EXPECT_NE(listed.out.find("123456（当前使用）"), std::string::npos) << listed.out;
}

TEST(PlexoctlLocate, SeveralUserFoldersNeedUserAndAUserFolderMayBeTypedDirectly) {
    CtlSandbox sandbox;
    sandbox.make_game({"111", "222"});
    const std::string local_data = sandbox.local_data().string();

    // With two user folders and no --user, nothing can be chosen: exit 1, the choices are listed
    // in text order, and start.ini gets no user folder.
    const auto ask = sandbox.run({"locate", "--set", local_data});
    EXPECT_EQ(ask.exit_code, 1);
    EXPECT_EQ(ask.err, "LocalData 中有多个用户数据目录，请用 --user 指定其中之一：111、222\n");
    EXPECT_TRUE(saved_config(sandbox).game_user_dir.empty());

    // In JSON mode the same refusal is reported on stdout as an object with ok false and both user
    // folders, while the exit status stays 1.
    const auto ask_json = sandbox.run({"locate", "--set", local_data, "--json"});
    EXPECT_EQ(ask_json.exit_code, 1);
    const auto doc = plexo::json::parse_object(ask_json.out, "bad json");
    EXPECT_EQ(plexo::json::find(doc, "ok")->boolean, false);
    EXPECT_EQ(plexo::json::find(doc, "user_folders")->array.size(), 2u);

    // A --user naming no existing folder is refused with the list of valid names.
    const auto unknown = sandbox.run({"locate", "--set", local_data, "--user", "333"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.err, "LocalData 中没有用户数据目录 333，可选：111、222\n");

    ASSERT_EQ(sandbox.run({"locate", "--set", local_data, "--user", "222"}).exit_code, 0);
    EXPECT_EQ(saved_config(sandbox).game_user_dir, sandbox.local_data() / "222");

    // Typing a user folder itself selects it without --user, and it replaces the earlier choice of
    // 222.
    ASSERT_EQ(sandbox.run({"locate", "--set", (sandbox.local_data() / "111").string()}).exit_code, 0);
    EXPECT_EQ(saved_config(sandbox).game_user_dir, sandbox.local_data() / "111");

    const auto mismatch = sandbox.run({"locate", "--set", (sandbox.local_data() / "111").string(), "--user", "222"});
    // A typed user folder plus a different --user gets exit 2, a different status from the
    // refusals above.
    EXPECT_EQ(mismatch.exit_code, 2);
}

TEST(PlexoctlLocate, SetAcceptsAPathRelativeToTheCurrentFolderAndSavesItAbsolute) {
    CtlSandbox sandbox;
    sandbox.make_game({"42"});
    // The relative form is taken against the folder plexoctl runs in, so resolving it there must
    // lead back to LocalData.
    const fs::path relative = sandbox.local_data().lexically_relative(sandbox.work_dir());
    ASSERT_TRUE(relative.is_relative());
    const auto run = sandbox.run({"locate", "--set", relative.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The saved value is the absolute path, not the relative text that was typed.
    EXPECT_EQ(saved_config(sandbox).game_user_dir, sandbox.local_data() / "42");
}

TEST(PlexoctlLocate, SetRefusesFoldersThatAreNotTheGamesAndReportsAFailedSave) {
    CtlSandbox sandbox;
    sandbox.make_game({"7", "00000000"});
    // Four wrong folders: the data folder inside a user folder, the Steam root, a missing folder
    // under home, and the all-zero folder; each must get the same message.
    for (const fs::path& wrong : {sandbox.local_data() / "7" / "0000", sandbox.steam_root(), sandbox.home() / "nothing",
                                  sandbox.local_data() / "00000000"}) {
        const auto run = sandbox.run({"locate", "--set", wrong.string()});
        EXPECT_EQ(run.exit_code, 1) << wrong;
        EXPECT_EQ(run.err, kInvalid) << wrong;
    }
    // No refusal wrote anything, so start.ini was never created.
    EXPECT_FALSE(fs::exists(sandbox.program_dir() / "start.ini"));

    CtlSandbox empty;
    empty.make_game({});
    // Here LocalData is recognised but holds no user folder at all, which gets its own message
    // rather than kInvalid.
    const auto no_users = empty.run({"locate", "--set", empty.local_data().string()});
    EXPECT_EQ(no_users.exit_code, 1);
    EXPECT_EQ(no_users.err, "未找到有效的游戏用户数据目录，请确认游戏是否已正常运行过。\n");

    // A folder where start.ini should be cannot be written, even by root.
    fs::create_directory(sandbox.program_dir() / "start.ini");
    const auto blocked = sandbox.run({"locate", "--set", sandbox.local_data().string()});
    EXPECT_EQ(blocked.exit_code, 1);
    EXPECT_EQ(blocked.err, "无法写入 start.ini，请检查程序目录的写入权限。\n");
}

}  // namespace
