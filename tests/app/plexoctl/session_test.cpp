// A whole session through the real binary: locate, install two overlapping mods, switch them on,
// reorder, switch off, uninstall; the game folder is checked byte for byte after every step and ends
// exactly as it began. Also the failures a user meets on the way.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <string>

#include "mods/json.h"
#include "tests/app/plexoctl/ctl_sandbox.h"
#include "tests/support/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;
using plexo::testing::CtlSandbox;
using plexo::testing::snapshotTree;
using plexo::testing::write_zip;
using Files = std::map<std::string, std::string>;

// Each test gets a game with one user folder and three original files in 0000. The snapshot is
// taken before locate --set, so it records the untouched game. SetUp then saves that user folder,
// so every test starts with a located game and no mods.
class PlexoctlSession : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox.make_game({"765432"});
        // The data folder that mods change; every snapshot and expectation is relative to it.
        game_0000 = sandbox.local_data() / "765432" / "0000";
        plexo::testing::writeFile(game_0000 / "3a" / "3a1f0c", "original 3a1f0c");
        plexo::testing::writeFile(game_0000 / "3a" / "3a77b2", "original 3a77b2");
        plexo::testing::writeFile(game_0000 / "b7" / "b70001", "never touched");
        // Snapshot entries map a relative path to "file:<bytes>" or "dir", the form the expected()
        // calls below pass.
        original = snapshotTree(game_0000);
        const auto located = sandbox.run({"locate", "--set", sandbox.local_data().string()});
        // An ASSERT in SetUp stops the test here, so no later step runs against an unlocated game.
        ASSERT_EQ(located.exit_code, 0) << located.err;
    }

    // The game folder as it should be: the original with `changes` applied ("" removes a path).
    Files expected(const Files& changes) const {
        Files files = original;
        for (const auto& [path, bytes] : changes) {
            // An empty value can mark removal because real entries always carry a file: or dir
            // tag.
            if (bytes.empty()) {
                files.erase(path);
            } else {
                // Adds or overwrites an entry; callers pass the full tagged value, for example
                // "file:A 3a1f0c".
                files[path] = bytes;
            }
        }
        return files;
    }

    plexo::json::Value json_of(const plexo::testing::CtlRun& run) const {
        // The second argument is the message shown when stdout does not parse as a JSON object.
        return plexo::json::parse_object(run.out, "plexoctl printed no JSON object");
    }

    CtlSandbox sandbox;
    fs::path game_0000;
    Files original;
};

TEST_F(PlexoctlSession, InstallEnableReorderDisableUninstallLeavesTheGameAsItWas) {
    // A: a ZIP with its mod inside a folder, replacing 3a1f0c and adding a file in a new folder.
    // B: replaces 3a1f0c too, and 3a77b2. Both carry mod.json, so neither needs completing.
    const fs::path zip_a = sandbox.work_dir() / "mod a.zip";
    const fs::path zip_b = sandbox.work_dir() / "b.zip";
    write_zip(zip_a, {{"Mod A/0000/3a/3a1f0c", "A 3a1f0c"},
                      {"Mod A/0000/3a/new/added.bin", "A added"},
                      {"Mod A/mod.json", R"({"name":"卡图 \"A\"","txt":"第一行\n第二行"})"}});
    // B's files sit at the archive root, while A's sit under a "Mod A" folder; both must map onto
    // the same 0000 layout. A's mod.json carries escaped quotes and a newline, to check that they
    // come back unchanged.
    write_zip(zip_b, {{"0000/3a/3a1f0c", "B 3a1f0c"}, {"0000/3a/3a77b2", "B 3a77b2"}, {"mod.json", R"({"name":"B","txt":""})"}});

    // A relative name containing a space is resolved against the work folder.
    const auto inspected = sandbox.run({"inspect", "mod a.zip", "--json"});
    ASSERT_EQ(inspected.exit_code, 0) << inspected.err;
    const auto inspection = json_of(inspected);
    EXPECT_EQ(plexo::json::get_string(inspection, "message"), "可以安装");
    EXPECT_EQ(plexo::json::get_string(inspection, "name"), "卡图 \"A\"");
    EXPECT_EQ(plexo::json::get_string(inspection, "txt"), "第一行\n第二行");

    // One absolute path and one relative name are installed in a single batch; results come back
    // in input order, and the IDs are read from them rather than assumed.
    const auto installed = sandbox.run({"install", zip_a.string(), "b.zip", "--json"});
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    const auto results = json_of(installed);
    const auto& list = plexo::json::find(results, "results")->array;
    ASSERT_EQ(list.size(), 2u);
    const std::uint64_t a = plexo::json::get_uint64(list[0], "id");
    const std::uint64_t b = plexo::json::get_uint64(list[1], "id");
    EXPECT_EQ(plexo::json::get_string(list[0], "message"), "安装成功");
    EXPECT_EQ(plexo::json::get_string(list[1], "name"), "B");
    EXPECT_EQ(snapshotTree(game_0000), original) << "installing must not touch the game";
    const std::string id_a = std::to_string(a);
    const std::string id_b = std::to_string(b);

    const auto enable_a = sandbox.run({"enable", id_a});
    EXPECT_EQ(enable_a.exit_code, 0) << enable_a.err;
    EXPECT_EQ(enable_a.out, "Mod 已开启\n");
    // Enabling A replaces 3a1f0c and creates the new folder with its file, while 3a77b2 and b7
    // stay original.
    EXPECT_EQ(snapshotTree(game_0000), expected({{"3a/3a1f0c", "file:A 3a1f0c"}, {"3a/new", "dir"}, {"3a/new/added.bin", "file:A added"}}));

    // B comes after A in the load order (new mods go last), so A keeps 3a1f0c.
    ASSERT_EQ(sandbox.run({"enable", id_b}).exit_code, 0);
    EXPECT_EQ(snapshotTree(game_0000), expected({{"3a/3a1f0c", "file:A 3a1f0c"},
                                                 {"3a/3a77b2", "file:B 3a77b2"},
                                                 {"3a/new", "dir"},
                                                 {"3a/new/added.bin", "file:A added"}}));

    // Worked case: with order A, B the game held A's 3a1f0c; after order B, A it holds B's, so the
    // mod listed first wins a shared file.
    const auto reordered = sandbox.run({"order", id_b, id_a});
    EXPECT_EQ(reordered.exit_code, 0) << reordered.err;
    EXPECT_EQ(reordered.out, "Mod 顺序已保存\n");
    EXPECT_EQ(snapshotTree(game_0000), expected({{"3a/3a1f0c", "file:B 3a1f0c"},
                                                 {"3a/3a77b2", "file:B 3a77b2"},
                                                 {"3a/new", "dir"},
                                                 {"3a/new/added.bin", "file:A added"}}));

    // The JSON list follows the saved order, B first, and shows each mod's enabled flag.
    const auto listed = sandbox.run({"list", "--json"});
    ASSERT_EQ(listed.exit_code, 0);
    const auto listing = json_of(listed);
    const auto& mods = plexo::json::find(listing, "mods")->array;
    ASSERT_EQ(mods.size(), 2u);
    EXPECT_EQ(plexo::json::get_uint64(mods[0], "id"), b);
    EXPECT_EQ(plexo::json::get_uint64(mods[1], "id"), a);
    EXPECT_TRUE(plexo::json::find(mods[0], "enabled")->boolean);
    EXPECT_EQ(plexo::json::get_string(mods[1], "name"), "卡图 \"A\"");
    const auto table = sandbox.run({"list"});
    EXPECT_NE(table.out.find("已开启"), std::string::npos);
    // In the table, B's row must come before A's row.
    EXPECT_LT(table.out.find("  B\n"), table.out.find("卡图 \"A\""));

    const auto disabled = sandbox.run({"disable", id_b});
    EXPECT_EQ(disabled.out, "Mod 已关闭\n");
    // Disabling B gives 3a1f0c back to A, which is still enabled, and returns 3a77b2 to its
    // original bytes.
    EXPECT_EQ(snapshotTree(game_0000), expected({{"3a/3a1f0c", "file:A 3a1f0c"}, {"3a/new", "dir"}, {"3a/new/added.bin", "file:A added"}}));

    const auto status = json_of(sandbox.run({"status", "--json"}));
    EXPECT_EQ(plexo::json::get_uint64(status, "installed"), 2u);
    EXPECT_EQ(plexo::json::get_uint64(status, "enabled"), 1u);
    EXPECT_TRUE(plexo::json::find(status, "game_0000_exists")->boolean);

    // A is uninstalled while still enabled; that alone restores every original file and removes
    // the new folder, since B was already off.
    const auto removed_a = sandbox.run({"uninstall", id_a});
    EXPECT_EQ(removed_a.exit_code, 0) << removed_a.err;
    EXPECT_EQ(removed_a.out, "Mod 已卸载\n");
    EXPECT_EQ(snapshotTree(game_0000), original);
    ASSERT_EQ(sandbox.run({"uninstall", id_b}).exit_code, 0);
    EXPECT_EQ(snapshotTree(game_0000), original);
    // With no mods left, the plain list prints only the empty message.
    EXPECT_EQ(sandbox.run({"list"}).out, "尚未安装模组\n");
}

TEST_F(PlexoctlSession, FailuresPrintTheStoresMessageAndExitOne) {
    const auto unknown = sandbox.run({"enable", "99"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.err, "Mod 不存在\n");
    EXPECT_TRUE(unknown.out.empty());
    const auto unknown_json = sandbox.run({"uninstall", "99", "--json"});
    EXPECT_EQ(unknown_json.exit_code, 1);
    // In JSON mode a failure is written to stdout as a single object, not to stderr.
    EXPECT_EQ(unknown_json.out, "{\"ok\":false,\"message\":\"Mod 不存在\"}\n");

    plexo::testing::writeFile(sandbox.work_dir() / "broken.zip", "this is not a zip archive");
    const auto bad = sandbox.run({"install", "broken.zip"});
    EXPECT_EQ(bad.exit_code, 1);
    // Batch errors begin with [index/total] and the package name; the reason's tail varies, so
    // only the prefix is checked.
    EXPECT_TRUE(bad.err.starts_with("[1/1] broken.zip：无法打开 ZIP 文件：")) << bad.err;
    const auto bad_inspect = sandbox.run({"inspect", "broken.zip"});
    EXPECT_EQ(bad_inspect.exit_code, 1);
    EXPECT_TRUE(bad_inspect.err.starts_with("无法打开 ZIP 文件：")) << bad_inspect.err;
    plexo::testing::writeFile(sandbox.work_dir() / "mod.7z", "7z");
    // The .7z package gets a different message from broken.zip's open failure.
    EXPECT_EQ(sandbox.run({"inspect", "mod.7z"}).err, "仅支持 ZIP 安装包\n");

    // A package without mod.json needs a name; with --name it installs. A failed package does not
    // stop the ones after it, and the exit status still reports the failure.
    write_zip(sandbox.work_dir() / "bare.zip", {{"0000/3a/3a1f0c", "bare"}});
    const auto incomplete = sandbox.run({"inspect", "bare.zip"});
    // Inspecting an incomplete package is a report, not a failure, so it exits 0.
    EXPECT_EQ(incomplete.exit_code, 0);
    EXPECT_TRUE(incomplete.out.starts_with("状态：需要补全 Mod 信息\n")) << incomplete.out;
    // Both packages fail, one after the other; the numbering shows that the second was still
    // tried.
    const auto batch = sandbox.run({"install", "bare.zip", "broken.zip"});
    EXPECT_EQ(batch.exit_code, 1);
    EXPECT_NE(batch.err.find("[1/2] bare.zip：Mod 包需要补全信息后才能安装\n"), std::string::npos) << batch.err;
    EXPECT_NE(batch.err.find("[2/2] broken.zip：无法打开 ZIP 文件"), std::string::npos) << batch.err;
    const auto named = sandbox.run({"install", "bare.zip", "--name", "裸包", "--txt", "说明"});
    EXPECT_EQ(named.exit_code, 0) << named.err;
    // ID 1: the failed installs before it took no ID.
    EXPECT_EQ(named.out, "[1/1] bare.zip：安装成功（ID 1，裸包）\n");

    // A repeated ID is refused and the game folder is left as it was.
    const auto incomplete_order = sandbox.run({"order", "1", "1"});
    EXPECT_EQ(incomplete_order.exit_code, 1);
    EXPECT_EQ(incomplete_order.err, "Mod 排序包含无效或重复 ID\n");
    EXPECT_EQ(snapshotTree(game_0000), original);
}

// A script must tell "failed" from "done, but the report could not be written" (stdout on a full disk),
// or it would retry an install that happened.
TEST_F(PlexoctlSession, ACompletedOperationWhoseReportCannotBeWrittenExitsThree) {
    write_zip(sandbox.work_dir() / "mod.zip", {{"0000/3a/3a1f0c", "mod"}});
    // stdout goes to /dev/full, where every write fails, and stderr is discarded. The result is
    // the exit status, or -1 if the process did not exit normally. The single quotes assume the
    // paths contain none themselves.
    const auto run_to_full_disk = [&](const std::string& args) {
        const std::string command = "cd '" + sandbox.work_dir().string() + "' && '" +
                                    (sandbox.program_dir() / "plexoctl").string() + "' " + args +
                                    " >/dev/full 2>/dev/null";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // The install completes even though its report cannot be written; the status 3 says so, and
    // the list below confirms it.
    EXPECT_EQ(run_to_full_disk("install mod.zip --name 模组"), 3);
    EXPECT_NE(sandbox.run({"list"}).out.find("模组"), std::string::npos) << "the install happened";
    EXPECT_EQ(run_to_full_disk("enable 1 --json"), 3);
    EXPECT_EQ(snapshotTree(game_0000), expected({{"3a/3a1f0c", "file:mod"}}));
    // An unknown ID still exits 1, even though the report could not be written either.
    EXPECT_EQ(run_to_full_disk("enable 99 --json"), 1) << "a failure stays a failure";
}

TEST_F(PlexoctlSession, ProgressIsDrawnOnATerminalOnly) {
    write_zip(sandbox.work_dir() / "p.zip", {{"0000/3a/3a1f0c", "P"}, {"mod.json", R"({"name":"P","txt":""})"}});
    const auto piped = sandbox.run({"install", "p.zip"});
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    // With stderr piped, no progress is drawn at all.
    EXPECT_TRUE(piped.err.empty()) << piped.err;

    const auto terminal = sandbox.run_on_terminal({"install", "p.zip"});
    ASSERT_EQ(terminal.exit_code, 0) << terminal.err;
    // On a terminal, progress goes to stderr and the result line goes to stdout; it is ID 2
    // because the piped install above took ID 1.
    EXPECT_NE(terminal.err.find("[1/1] p.zip  100%"), std::string::npos) << terminal.err;
    EXPECT_EQ(terminal.out, "[1/1] p.zip：安装成功（ID 2，P）\n");
}

TEST_F(PlexoctlSession, StatusWithoutAGameFolderSaysSo) {
    // The game data folder is removed after locate, so start.ini still points at its user folder.
    std::filesystem::remove_all(game_0000);
    const auto run = sandbox.run({"status"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("游戏数据目录 0000：不存在\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("已安装模组：0 个（已启用 0 个）\n"), std::string::npos) << run.out;
    write_zip(sandbox.work_dir() / "p.zip", {{"0000/3a/3a1f0c", "P"}, {"mod.json", R"({"name":"P","txt":""})"}});
    const auto install = sandbox.run({"install", "p.zip"});
    EXPECT_EQ(install.exit_code, 1);
    // Install refuses once the data folder is gone and names the missing path.
    EXPECT_EQ(install.err, "[1/1] p.zip：game_user_dir/0000 不存在或不是目录\n");
}

}  // namespace

namespace {

TEST_F(PlexoctlSession, AnInterruptStopsAnInstallBatchBeforeTheNextPackage) {
    write_zip(sandbox.work_dir() / "p.zip", {{"0000/3a/3a1f0c", "P"}, {"mod.json", R"({"name":"P","txt":""})"}});
    // The interrupt comes before the first package starts, so the message counts both packages and
    // the list stays empty.
    const auto run = sandbox.run_interrupted({"install", "p.zip", "p.zip"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "已中断：其余 2 个安装包未安装\n");
    EXPECT_EQ(sandbox.run({"list"}).out, "尚未安装模组\n");
}

}  // namespace

namespace {

// Steam's way of updating a file: the new version written beside it, then renamed over it.
void steam_writes(const fs::path& file, const std::string& content) {
    // The temporary file is written in the same folder, so the rename replaces the file in one
    // step, within one file system.
    const fs::path temporary = file.parent_path() / (file.filename().string() + ".steam-download");
    plexo::testing::writeFile(temporary, content);
    fs::rename(temporary, file);
}

TEST_F(PlexoctlSession, VerifyNamesGameUpdatesAndRepairTakesThemIn) {
    const fs::path zip_a = sandbox.work_dir() / "a.zip";
    const fs::path zip_b = sandbox.work_dir() / "b.zip";
    write_zip(zip_a, {{"0000/3a/3a1f0c", "A 3a1f0c"}, {"0000/3a/new/added.bin", "A added"}, {"mod.json", R"({"name":"A","txt":""})"}});
    write_zip(zip_b, {{"0000/3a/3a1f0c", "B 3a1f0c"}, {"0000/3a/3a77b2", "B 3a77b2"}, {"mod.json", R"({"name":"B","txt":""})"}});
    ASSERT_EQ(sandbox.run({"install", zip_a.string(), zip_b.string()}).exit_code, 0);
    ASSERT_EQ(sandbox.run({"enable", "1"}).exit_code, 0);
    ASSERT_EQ(sandbox.run({"enable", "2"}).exit_code, 0);

    const auto clean = sandbox.run({"verify"});
    EXPECT_EQ(clean.exit_code, 0) << clean.err;
    // Three files are checked: 3a1f0c, 3a77b2 and added.bin.
    EXPECT_EQ(clean.out, "游戏文件均与 Mod 状态一致（3 个文件）\n");

    // A game update rewrites B's file; a verify of the game files puts A's original back.
    steam_writes(game_0000 / "3a/3a77b2", "original 3a77b2, version 2");
    // Writing the original bytes back over A's file is reported as a missing mod file, while new
    // bytes in 3a77b2 count as a game update.
    steam_writes(game_0000 / "3a/3a1f0c", "original 3a1f0c");
    const auto found = sandbox.run({"verify"});
    EXPECT_EQ(found.exit_code, 1);
    EXPECT_EQ(found.out,
              "检测到游戏文件在 Plexo 之外被更改（可能是游戏更新）：缺少 Mod 文件 1 个，被游戏更新 1 个\n"
              "\n"
              "缺少 Mod 文件（1 个）：\n"
              "  3a/3a1f0c（应为 Mod 1 的文件）\n"
              "\n"
              "被游戏更新（1 个）：\n"
              "  3a/3a77b2（应为 Mod 2 的文件）\n"
              "\n"
              "修复：plexoctl repair\n");
    const auto report = json_of(sandbox.run({"verify", "--json"}));
    EXPECT_FALSE(plexo::json::find(report, "consistent")->boolean);
    // The counts add up to checked, 1 + 1 + 1 = 3; files lists only the two entries that differ,
    // with 3a77b2 second.
    EXPECT_EQ(plexo::json::get_uint64(report, "checked"), 3u);
    const plexo::json::Value* counts = plexo::json::find(report, "counts");
    ASSERT_NE(counts, nullptr);
    EXPECT_EQ(plexo::json::get_uint64(*counts, "updated_by_game"), 1u);
    EXPECT_EQ(plexo::json::get_uint64(*counts, "mod_missing"), 1u);
    EXPECT_EQ(plexo::json::get_uint64(*counts, "as_expected"), 1u);
    const auto& files = plexo::json::find(report, "files")->array;
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(plexo::json::get_string(files[1], "path"), "3a/3a77b2");
    EXPECT_EQ(plexo::json::get_string(files[1], "state"), "updated_by_game");
    EXPECT_EQ(plexo::json::get_uint64(files[1], "mod_id"), 2u);

    // Repair rewrites both files, and the game's new version of 3a77b2 becomes its backup.
    const auto repaired = sandbox.run({"repair"});
    EXPECT_EQ(repaired.exit_code, 0) << repaired.err;
    EXPECT_EQ(repaired.out, "已修复 2 个游戏文件（其中 1 个为游戏更新后的新版本，已更新备份）\n");
    EXPECT_EQ(sandbox.run({"verify"}).exit_code, 0);
    EXPECT_EQ(plexo::testing::readFile(game_0000 / "3a/3a1f0c"), "A 3a1f0c");
    EXPECT_EQ(plexo::testing::readFile(game_0000 / "3a/3a77b2"), "B 3a77b2");

    ASSERT_EQ(sandbox.run({"uninstall", "2"}).exit_code, 0);
    ASSERT_EQ(sandbox.run({"uninstall", "1"}).exit_code, 0);
    // After both uninstalls, 3a77b2 holds the game's version 2 rather than the first original,
    // because repair updated the backup.
    EXPECT_EQ(snapshotTree(game_0000), expected({{"3a/3a77b2", "file:original 3a77b2, version 2"}}));
    const auto empty = json_of(sandbox.run({"repair", "--json"}));
    // Repair with nothing to fix reports that, in the message field.
    EXPECT_EQ(plexo::json::get_string(empty, "message"), "游戏文件均正常，无需修复");
}

}  // namespace

TEST(PlexoctlDiagnose, ReportsWhereTheLibrariesFontsAndCertificatesCameFrom) {
    // A fresh sandbox is used, with no game made and no fixture.
    plexo::testing::CtlSandbox sandbox;
    const auto text = sandbox.run({"diagnose"});
    EXPECT_EQ(text.exit_code, 0) << text.out << text.err;
    // Each expected piece is looked for as a substring of the text report.
    for (const char* line : {"程序目录：", "按需加载的库：\n", "  libcurl.so.4", "  libzip.so.4", "字体：\n", "CA 证书：/",
                             "结果：所需的一切均已找到\n"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << " missing in\n" << text.out;
    EXPECT_EQ(text.out.find("OpenGL"), std::string::npos) << "plexoctl opens no window";

    const auto json = sandbox.run({"diagnose", "--json"});
    EXPECT_EQ(json.exit_code, 0);
    const plexo::json::Value report = plexo::json::parse_object(json.out, "plexoctl printed no JSON object");
    EXPECT_TRUE(plexo::json::find(report, "ok")->boolean);
    const plexo::json::Value* opened = plexo::json::find(report, "opened_libraries");
    ASSERT_NE(opened, nullptr);
    // Exactly five libraries are opened, and each must report the system as its source.
    ASSERT_EQ(opened->array.size(), 5u);
    for (const plexo::json::Value& library : opened->array)
        EXPECT_EQ(plexo::json::get_string(library, "source"), "system") << plexo::json::get_string(library, "name");
    EXPECT_FALSE(plexo::json::get_string(report, "ca_file").empty());
}
