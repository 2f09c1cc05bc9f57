// The profiles file: what is saved and read back, a damaged file kept aside, names refused, and which
// state applying a profile leads to.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_actions.h"
#include "mods/profiles.h"
#include "tests/mods/activation_fixture.h"
#include "tests/support/restricted_child.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::mods;
using plexo::testing::ActivationFixture;
using plexo::testing::readFile;
using plexo::testing::writeFile;

// Checks the flag and the exact message together, and streams the message when the flag is wrong
// so the failure shows what the call reported.
void expect_result(const ModActionResult& result, bool ok, const std::string& message) {
    EXPECT_EQ(result.ok, ok) << result.message;
    EXPECT_EQ(result.message, message);
}

// Three mods over one game file: a and b both supply a/x.bytes, b also adds b/y.bytes and c adds
// c/z.bytes. The expected profile text shows the IDs 1, 2 and 3 given in install order and each
// saved name ending in its ID.
class Profiles : public ::testing::Test {
protected:
    void SetUp() override {
        store.game_file("a/x.bytes", "original x");
        a = store.install({{"a/x.bytes", "A"}}, "卡图 A");
        b = store.install({{"a/x.bytes", "B"}, {"b/y.bytes", "B"}}, "卡图 B");
        c = store.install({{"c/z.bytes", "C"}}, "场景 C");
    }
    fs::path P() const { return store.program_dir(); }
    // The profiles file every test here reads, writes or damages, under mods in the program
    // folder.
    fs::path file() const { return P() / "mods/profiles.json"; }

    ActivationFixture store;
    std::uint64_t a = 0, b = 0, c = 0;
};

TEST_F(Profiles, SavedProfilesReadBackAndKeepTheirFormat) {
    ASSERT_TRUE(set_enabled(P(), store.game_dir(), b, Activation::Enable).ok);
    ASSERT_TRUE(save_load_order(P(), store.game_dir(), {c, b, a}).ok);

    expect_result(save_profile(P(), "  比赛　", ExistingProfile::Refuse), true, "已保存方案“比赛”");
    EXPECT_EQ(readFile(file()),
              "{\n"
              "  \"profiles\": [\n"
              "    {\n"
              "      \"name\": \"比赛\",\n"
              "      \"mods\": [\n"
              "        {\"id\": 3, \"enabled\": false, \"name\": \"场景 C3\"},\n"
              "        {\"id\": 2, \"enabled\": true, \"name\": \"卡图 B2\"},\n"
              "        {\"id\": 1, \"enabled\": false, \"name\": \"卡图 A1\"}\n"
              "      ]\n"
              "    }\n"
              "  ]\n"
              "}\n");
    // The file is written through a temporary sibling, which must not be left behind after a
    // successful save.
    EXPECT_FALSE(fs::exists(P() / "mods/profiles.json.tmp"));

    // Enabling a changes the current state, so "娱乐" is saved with both a and b enabled while "比赛"
    // still has only b.
    ASSERT_TRUE(set_enabled(P(), store.game_dir(), a, Activation::Enable).ok);
    expect_result(save_profile(P(), "娱乐", ExistingProfile::Refuse), true, "已保存方案“娱乐”");
    // Refuse fails on a name already taken, and a rename onto a taken name fails the same way.
    // Replace then rewrites "正式比赛" with the current state, which is why both profiles end up
    // holding the same mods.
    expect_result(save_profile(P(), "比赛", ExistingProfile::Refuse), false, "方案“比赛”已存在");
    expect_result(rename_profile(P(), "比赛", "娱乐"), false, "方案“娱乐”已存在");
    expect_result(rename_profile(P(), "无此方案", "新"), false, "方案“无此方案”不存在");
    expect_result(rename_profile(P(), "比赛", "正式比赛"), true, "已将方案“比赛”重命名为“正式比赛”");
    expect_result(save_profile(P(), "正式比赛", ExistingProfile::Replace), true, "已更新方案“正式比赛”");

    const ProfileList list = read_profiles(P());
    ASSERT_TRUE(list.ok) << list.message;
    EXPECT_EQ(list.message, "");
    ASSERT_EQ(list.profiles.size(), 2u);
    EXPECT_EQ(list.profiles[0].name, "正式比赛") << "a rename or a replacement keeps the profile's place";
    EXPECT_EQ(list.profiles[1].name, "娱乐");
    const std::vector<ProfileMod> now = {{c, "场景 C3", false}, {b, "卡图 B2", true}, {a, "卡图 A1", true}};
    EXPECT_EQ(list.profiles[0].mods, now);
    EXPECT_EQ(list.profiles[1].mods, now);
    // The lookup trims the query as the save does, and returns a pointer into the given list
    // rather than a copy.
    EXPECT_EQ(find_profile(list.profiles, " 娱乐 "), &list.profiles[1]);

    expect_result(delete_profile(P(), "娱乐"), true, "已删除方案“娱乐”");
    // A second delete of the same name finds nothing and fails without touching the other profile.
    expect_result(delete_profile(P(), "娱乐"), false, "方案“娱乐”不存在");
    EXPECT_EQ(read_profiles(P()).profiles.size(), 1u);
}

// A damaged file is not a read failure: the list comes back ok and empty, and the file is renamed
// aside with its bytes kept. The first file set aside is called profiles.json.damaged; later ones
// get the round as a suffix, because earlier aside files are still there. The second case
// therefore goes to profiles.json.damaged-2.
TEST_F(Profiles, ADamagedFileIsSetAsideAndNeverOverwritten) {
    const std::string valid_mod = R"({"id": 1, "enabled": true, "name": "x"})";
    const struct {
        const char* name;
        std::string text;
    } damaged[] = {
        {"not JSON", "{\"profiles\": [ {\"name\": "},
        {"profiles not an array", R"({"profiles": {}})"},
        {"a name twice", R"({"profiles": [{"name": "a", "mods": []}, {"name": "a", "mods": []}]})"},
        {"a name with a line feed", R"({"profiles": [{"name": "a\nb", "mods": []}]})"},
        {"an id that is not a number", R"({"profiles": [{"name": "a", "mods": [{"id": "1", "enabled": true, "name": "x"}]}]})"},
        {"a mod twice", R"({"profiles": [{"name": "a", "mods": [)" + valid_mod + "," + valid_mod + "]}]}"},
        {"enabled missing", R"({"profiles": [{"name": "a", "mods": [{"id": 1, "name": "x"}]}]})"},
    };
    // The round counts the cases so far and picks the aside name each case is expected to get.
    int round = 0;
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.name);
        writeFile(file(), c.text);
        const ProfileList list = read_profiles(P());
        ++round;
        const fs::path aside = P() / (round == 1 ? std::string("mods/profiles.json.damaged")
                                                 : "mods/profiles.json.damaged-" + std::to_string(round));
        EXPECT_TRUE(list.ok);
        EXPECT_TRUE(list.profiles.empty());
        EXPECT_TRUE(list.message.starts_with("方案文件已损坏，已移到 " + aside.string() + "：")) << list.message;
        EXPECT_FALSE(fs::exists(file()));
        ASSERT_TRUE(fs::exists(aside));
        EXPECT_EQ(readFile(aside), c.text) << "kept byte for byte";
    }

    // A save after a damaged file says so, and the saved profile is the only one.
    writeFile(file(), "garbage");
    const ModActionResult saved = save_profile(P(), "新", ExistingProfile::Refuse);
    EXPECT_TRUE(saved.ok) << saved.message;
    EXPECT_TRUE(saved.message.starts_with("已保存方案“新”（方案文件已损坏，已移到 ")) << saved.message;
    // Seven cases used the names up to damaged-7, so the garbage set aside by the save is expected
    // at damaged-8.
    EXPECT_EQ(readFile(P() / ("mods/profiles.json.damaged-" + std::to_string(round + 1))), "garbage");
    ASSERT_EQ(read_profiles(P()).profiles.size(), 1u);
}

// With the mods folder read-only, the damaged file cannot be renamed aside. The read then reports
// a real failure, and the save must fail with that very message instead of writing over the
// damaged file.
TEST_F(Profiles, AFileThatCannotBeSetAsideStaysAndNothingIsSaved) {
    writeFile(file(), "garbage");
    // The lambda returns an empty string when every check holds, and otherwise a description that
    // comes back in outcome.detail.
    const auto outcome = plexo::testing::runWithReadOnlyFolder(P() / "mods", [&]() -> std::string {
        const ProfileList list = read_profiles(P());
        if (list.ok) return "the list was read: " + list.message;
        if (!list.message.starts_with("无法读取方案文件：" + file().string() + "：")) return "message: " + list.message;
        const ModActionResult saved = save_profile(P(), "新", ExistingProfile::Refuse);
        if (saved.ok || saved.message != list.message) return "save: " + saved.message;
        return "";
    });
    // When the read-only folder cannot be set up, outcome.ran is false and the test is skipped
    // with the reason.
    if (!outcome.ran) GTEST_SKIP() << outcome.detail;
    EXPECT_EQ(outcome.detail, "");
    EXPECT_EQ(readFile(file()), "garbage");
}

// An empty result means the name is accepted. Spaces around a name are allowed, 64 ASCII
// characters pass and 65 do not, DEL and the two-byte C1 control NEL count as control characters,
// and a byte sequence that is not UTF-8 is refused.
TEST(ProfileNames, AreRefusedWithAReason) {
    const struct {
        std::string name;
        std::string problem;
    } cases[] = {
        {"比赛", ""},
        {"  比赛 2　", ""},
        {std::string(64, 'x'), ""},
        {"", "方案名称不能为空"},
        {" 　 ", "方案名称不能为空"},
        {"a\tb", "方案名称不能包含控制字符"},
        {"a\nb", "方案名称不能包含控制字符"},
        {"a\x7f", "方案名称不能包含控制字符"},
        {"a\xC2\x85", "方案名称不能包含控制字符"},  // NEL, a C1 control
        {"a\xC2\xA0" "b", ""},                       // no-break space is text
        {std::string(65, 'x'), "方案名称过长（最多 64 个字符）"},
        {[] {
             // Sixty-five copies of a character that takes three bytes in UTF-8 are also refused
             // as too long.
             std::string name;
             for (int i = 0; i < 65; ++i) name += "方";
             return name;
         }(),
         "方案名称过长（最多 64 个字符）"},
        {"a\xFF", "方案名称不是有效的 UTF-8 文本"},
    };
    for (const auto& c : cases) EXPECT_EQ(profile_name_problem(c.name), c.problem) << c.name;

    // The name is checked before anything is written, so a refused save does not create the
    // profiles file.
    ActivationFixture store;
    const ModActionResult refused = save_profile(store.program_dir(), "a\nb", ExistingProfile::Refuse);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "方案名称不能包含控制字符");
    EXPECT_FALSE(fs::exists(store.program_dir() / "mods/profiles.json"));
}

// Traced result: the profile's mods that are still installed under the same ID and name come first
// in the profile's order (3, then 1), followed by the installed mods the profile does not cover,
// in their installed order (4, then 2). ID 2 now has a different name, so it counts as a new mod
// and as missing. Only mods the profile enables come out enabled, which leaves {3}.
TEST(ProfileTarget, FollowsTheProfileAndReportsMissingMods) {
    // Only the ID, the name and the enabled flag matter here; the other fields are left empty or
    // zero.
    const auto mod = [](std::uint64_t id, const char* name, bool enabled) { return InstalledMod{id, name, "", {}, 0, enabled}; };
    // Installed now, in load order: 4 is new since the profile was saved; 2's ID was handed out again.
    const std::vector<InstalledMod> installed = {mod(1, "A", true), mod(4, "D", false), mod(2, "另一个 Mod", false),
                                                 mod(3, "C", false)};
    const Profile profile{"p", {{3, "C", true}, {5, "E", true}, {2, "B", true}, {1, "A", false}, {6, "F", false}}};
    const ProfileTarget target = profile_target(profile, installed);
    EXPECT_EQ(target.state.order, (ModIdList{3, 1, 4, 2}));
    EXPECT_EQ(target.state.enabled, (ModIdSet{3}));
    EXPECT_EQ(target.missing, (std::vector<ProfileMod>{{5, "E", true}, {2, "B", true}})) << "disabled ones are not named";

    // A profile taken from the installed list describes that list exactly, so it reports no
    // difference.
    const Profile saved{"now", profile_mods_of(installed)};
    EXPECT_FALSE(profile_differs(saved, installed));
    EXPECT_TRUE(profile_differs(profile, installed));
    std::vector<InstalledMod> changed = installed;
    changed[1].enabled = true;
    EXPECT_TRUE(profile_differs(saved, changed)) << "a toggle";
    std::vector<InstalledMod> reordered = installed;
    // The order of disabled mods still counts: swapping two of them is a difference.
    std::swap(reordered[1], reordered[2]);  // two disabled mods
    EXPECT_TRUE(profile_differs(saved, reordered)) << "an order";
    std::vector<InstalledMod> more = installed;
    more.push_back(mod(7, "G", false));
    // A mod installed after the profile was saved is ignored while it stays disabled, and counts
    // as soon as it is enabled.
    EXPECT_FALSE(profile_differs(saved, more)) << "a mod installed since, still disabled";
    more.back().enabled = true;
    EXPECT_TRUE(profile_differs(saved, more));
}

}  // namespace
