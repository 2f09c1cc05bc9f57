// Help texts, usage errors and the small formatting helpers of plexoctl.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/plexoctl/text_format.h"
#include "tests/app/plexoctl/ctl_sandbox.h"

namespace {

using plexo::testing::CtlSandbox;

// Each of the three global help spellings must exit 0 with an empty stderr, list every command and
// contain the exit-status line. The second loop reaches install's help through "install --help",
// "help install" and a -h after a package argument, so -h takes priority over the rest of the
// line.
TEST(PlexoctlHelp, GlobalAndPerCommandHelpPrintToStdoutAndSucceed) {
    CtlSandbox sandbox;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}}) {
        const auto run = sandbox.run(args);
        EXPECT_EQ(run.exit_code, 0) << args.front();
        EXPECT_TRUE(run.err.empty()) << run.err;
        // The two leading spaces make the match land on an indented entry of the command list
        // rather than on the bare word.
        for (const char* command : {"locate", "status", "inspect", "install", "list", "enable", "disable", "order", "uninstall"})
            EXPECT_NE(run.out.find(std::string("  ") + command), std::string::npos) << command;
        EXPECT_NE(run.out.find("退出状态：0 成功，1 操作失败，2 用法错误，3 操作已完成但结果无法输出。"), std::string::npos);
    }
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"install", "--help"}, {"help", "install"}, {"install", "a.zip", "-h"}}) {
        const auto run = sandbox.run(args);
        EXPECT_EQ(run.exit_code, 0);
        // starts_with rather than find: the command's help must begin with its usage line, with
        // nothing printed before it.
        EXPECT_TRUE(run.out.starts_with("用法：plexoctl install PACKAGE... [--name 名称]")) << run.out;
        EXPECT_NE(run.out.find("--no-image"), std::string::npos);
    }
    // Help never touches the program directory.
    EXPECT_FALSE(std::filesystem::exists(sandbox.program_dir() / "start.ini"));
    EXPECT_FALSE(std::filesystem::exists(sandbox.program_dir() / "mods"));
}

// Every case must exit 2, give its reason as the whole first line of stderr followed by a usage
// hint, print nothing on stdout and create no mods folder. The 20-digit ID gets the same "not
// decimal" message as "abc", and "-1" is parsed as an option, not as a number.
TEST(PlexoctlUsage, WrongCommandLinesExitTwoWithTheReasonAndDoNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    const std::vector<Case> cases{
        {{}, "plexoctl：缺少命令"},
        {{"--json"}, "plexoctl：缺少命令"},
        {{"frobnicate"}, "plexoctl：未知命令：frobnicate"},
        {{"help", "frobnicate"}, "plexoctl：未知命令：frobnicate"},
        {{"list", "--bogus"}, "plexoctl list：未知选项：--bogus"},
        {{"list", "extra"}, "plexoctl list：多余的参数：extra"},
        {{"enable"}, "plexoctl enable：缺少参数：ID"},
        {{"enable", "1", "2"}, "plexoctl enable：多余的参数：2"},
        {{"enable", "abc"}, "plexoctl enable：Mod ID 必须是十进制数字：abc"},
        {{"disable", "99999999999999999999"}, "plexoctl disable：Mod ID 必须是十进制数字：99999999999999999999"},
        {{"order", "1", "x"}, "plexoctl order：Mod ID 必须是十进制数字：x"},
        {{"uninstall", "-1"}, "plexoctl uninstall：未知选项：-1"},
        {{"install"}, "plexoctl install：缺少参数：PACKAGE"},
        {{"install", "a.zip", "--name"}, "plexoctl install：选项 --name 需要一个值"},
        {{"install", "a.zip", "--name", "x", "--name=y"}, "plexoctl install：选项重复：--name"},
        {{"install", "a.zip", "--no-image=1"}, "plexoctl install：选项 --no-image 不带值"},
        {{"install", "a.zip", "--image", "p.png", "--no-image"}, "plexoctl install：--image 与 --no-image 不能同时使用"},
        {{"inspect"}, "plexoctl inspect：缺少参数：PACKAGE"},
        {{"locate", "--user", "1"}, "plexoctl locate：--user 只能与 --set 一起使用"},
        {{"locate", "--set="}, "plexoctl locate：--set 需要一个路径"},
    };
    CtlSandbox sandbox;
    for (const Case& c : cases) {
        std::string line;
        // The joined arguments only label a failing assertion; the empty case gives an empty
        // label.
        for (const auto& a : c.args) line += a + " ";
        const auto run = sandbox.run(c.args);
        EXPECT_EQ(run.exit_code, 2) << line;
        EXPECT_TRUE(run.err.starts_with(c.reason + "\n")) << line << "\n" << run.err;
        EXPECT_NE(run.err.find("用法：plexoctl "), std::string::npos) << line;
        EXPECT_TRUE(run.out.empty()) << line;
    }
    EXPECT_FALSE(std::filesystem::exists(sandbox.program_dir() / "mods"));
}

TEST(PlexoctlUsage, OptionsMayStandAnywhereAndDoubleDashEndsThem) {
    CtlSandbox sandbox;
    // "--" lets a package name start with a dash; the file does not exist, so the install fails (1),
    // which shows the name reached the installer rather than the option parser (2).
    const auto dashed = sandbox.run({"inspect", "--", "-odd.zip"});
    EXPECT_EQ(dashed.exit_code, 1) << dashed.err;
    // "--json list" and "list --json" must print the same, so a global option may stand before or
    // after the command.
    const auto before = sandbox.run({"--json", "list"});
    EXPECT_EQ(before.exit_code, 0) << before.err;
    // A fresh sandbox has an empty store, so the JSON is an object with an empty mods array, ended
    // by a newline.
    EXPECT_EQ(before.out, "{\"mods\":[]}\n");
    EXPECT_EQ(sandbox.run({"list", "--json"}).out, before.out);
}

// Below 1024 the size stays in bytes without a decimal; from 1024 it is divided by 1024 with one
// decimal, so 1536 gives 1.5 KB. 5 << 40 bytes would be 5 TB, but GB is the last unit, so it
// prints 5 × 1024 = 5120.0 GB.
TEST(PlexoctlFormat, SizeTextFollowsTheWindowsUnits) {
    using plexo::ctl::size_text;
    EXPECT_EQ(size_text(0), "0 B");
    EXPECT_EQ(size_text(1023), "1023 B");
    EXPECT_EQ(size_text(1024), "1.0 KB");
    EXPECT_EQ(size_text(1536), "1.5 KB");
    EXPECT_EQ(size_text(20ull * 1024 * 1024), "20.0 MB");
    EXPECT_EQ(size_text(5ull << 40), "5120.0 GB");  // three divisions at most
}

// Each of the three CJK characters counts two columns, so "已开启" is 6 wide and padding to 8 adds
// exactly two spaces. Left is the default alignment, Right puts the spaces first, and a string
// wider than the target comes back uncut.
TEST(PlexoctlFormat, PaddingCountsChineseCharactersAsTwoColumns) {
    using plexo::ctl::Align;
    using plexo::ctl::pad;
    EXPECT_EQ(plexo::ctl::display_width("已开启"), 6u);
    EXPECT_EQ(pad("已开启", 8), "已开启  ");
    EXPECT_EQ(pad("12", 4, Align::Right), "  12");
    EXPECT_EQ(pad("toolong", 3), "toolong");
}

}  // namespace
