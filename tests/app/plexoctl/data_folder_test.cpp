// plexoctl and its data folder: the version, both folders in `status`, and a portable copy on a
// read-only medium that says so when a command needs to write.

#include <gtest/gtest.h>

#include <string>

#include "core/util/version.h"
#include "tests/app/plexoctl/ctl_sandbox.h"
#include "tests/support/restricted_child.h"

namespace {

namespace fs = std::filesystem;
using plexo::testing::CtlSandbox;

TEST(PlexoctlVersion, PrintsTheVersionAndTouchesNothing) {
    CtlSandbox sandbox;
    const auto run = sandbox.run({"--version"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "plexoctl " + std::string(core::util::kPlexoVersion) + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists(sandbox.program_dir() / "start.ini"));
    EXPECT_FALSE(fs::exists(sandbox.home() / ".local/share/plexo"));
}

TEST(PlexoctlDataFolder, StatusNamesTheProgramAndTheDataFolder) {
    CtlSandbox sandbox;  // a writable program directory: portable use, the data beside the program
    const auto run = sandbox.run({"status"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string program = fs::weakly_canonical(sandbox.program_dir()).string();
    EXPECT_NE(run.out.find("程序目录：" + program + "\n数据目录：" + program + "\n"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::exists(sandbox.program_dir() / "start.ini"));
}

TEST(PlexoctlDataFolder, ReadOnlyPortableCopySaysWhyAWriteFailed) {
    CtlSandbox sandbox;
    sandbox.make_game({"42"});
    ASSERT_EQ(sandbox.run({"status"}).exit_code, 0);  // leaves start.ini: the data stays beside the program
    const auto outcome = plexo::testing::runWithReadOnlyFolder(sandbox.program_dir(), [&]() -> std::string {
        const auto status = sandbox.run({"status"});
        if (status.exit_code != 0) return "status failed: " + status.err;
        const auto set = sandbox.run({"locate", "--set", sandbox.local_data().string()});
        if (set.exit_code != 1) return "locate --set did not fail: " + set.out;
        if (set.err.find("无法写入 start.ini") == std::string::npos || set.err.find(" 是只读的") == std::string::npos ||
            set.err.find((sandbox.home() / ".local/share/plexo").string()) == std::string::npos)
            return "no clear report: " + set.err;
        return "";
    });
    if (!outcome.ran) GTEST_SKIP() << outcome.detail;
    EXPECT_EQ(outcome.detail, "");
}

}  // namespace
