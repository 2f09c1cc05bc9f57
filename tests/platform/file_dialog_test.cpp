#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_dialog.h"
#include "platform/shell_open.h"
#include "tests/support/stand_in_programs.h"

namespace {

using platform::FileDialogStatus;

TEST(FileDialog, FilterPatterns) {
    // Each filter is trimmed, a leading '*' or '.' is dropped, and "*." is put in front. So ".zip"
    // and "  zip " both give "*.zip". Empty and lone-dot entries vanish, while the repeated
    // "*.zip" is kept.
    EXPECT_EQ(platform::filterPatterns({".zip", "*.ZIP", "  zip ", "", " . ", "tar.gz"}),
              (std::vector<std::string>{"*.zip", "*.ZIP", "*.zip", "*.tar.gz"}));
    // Each letter becomes a [lower upper] pair and every other character stays as it is, so the 7
    // in "7Z" is left alone.
    EXPECT_EQ(platform::caseBlindPattern("*.zip"), "*.[zZ][iI][pP]");
    EXPECT_EQ(platform::caseBlindPattern("*.7Z"), "*.7[zZ]");
}

// Prints three names (blanks, Chinese) one per line, logging its arguments one per line.
constexpr const char* kChooser =
    "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$LOG\"; done\n"
    "printf '/home/u/My Mods/a b.zip\\n/home/u/模组/青眼 白龙.ZIP\\n/tmp/c.zip\\n'";

TEST(FileDialog, ChoosesThroughTheFirstAvailableProgram) {
    const std::vector<std::string> three{"/home/u/My Mods/a b.zip", "/home/u/模组/青眼 白龙.ZIP", "/tmp/c.zip"};
    struct Case {
        const char* name;
        std::vector<std::string> installed;
        const char* used;
        std::vector<std::string> expectedArgs;
    };
    // zenity gets one "--name=value" argument per option, a newline separator and a trailing slash
    // on the start folder. kdialog takes option values as separate arguments, plus
    // --separate-output and a newline-joined "pattern|label" filter list. Both get a catch-all
    // filter after the package filter.
    const std::vector<Case> cases{
        {"zenity first", {"zenity", "kdialog"}, "zenity",
         {"--file-selection", "--title=选择 Mod", "--multiple", "--separator=\n", "--filename=/home/u/",
          "--file-filter=Mod 包 (*.zip;*.ZIP) | *.[zZ][iI][pP]", "--file-filter=All files (*.*) | *"}},
        {"only kdialog", {"kdialog"}, "kdialog",
         {"--title", "选择 Mod", "--multiple", "--separate-output", "--getopenfilename", "/home/u",
          "*.[zZ][iI][pP]|Mod 包\n*|All files (*.*)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plexo::testing::StandInPrograms programs;
        // Only the programs listed for the case exist, so "only kdialog" shows the fallback when
        // zenity is absent.
        for (const std::string& p : c.installed) programs.add(p, kChooser);
        platform::FileDialogOptions options{"选择 Mod", {".zip", "*.ZIP"}, "/home/u", "Mod 包", true};
        const auto result = platform::openFileDialog(options);
        EXPECT_EQ(result.status, FileDialogStatus::Chosen) << result.message;
        EXPECT_EQ(result.paths, three);
        std::string expected;
        for (const std::string& a : c.expectedArgs) expected += a + "\n";
        EXPECT_EQ(programs.log(c.used), expected);
        // pickFile returns the first chosen path and pickFiles returns them all.
        EXPECT_EQ(platform::pickFile(options), three.front());
        EXPECT_EQ(platform::pickFiles(options), three);
    }
}

TEST(FileDialog, CancelFailureAndMissingPrograms) {
    struct Case {
        const char* name;
        const char* body;  // empty: no dialog program at all
        FileDialogStatus status;
        std::string message;
    };
    // Exit 1 is a cancel with no message. Any other failing status yields a message with the
    // program name, the status and its stderr. Exit 0 with nothing printed still fails.
    const std::vector<Case> cases{
        {"cancel", "exit 1", FileDialogStatus::Cancelled, ""},
        {"error", "echo 'cannot open display' >&2; exit 2", FileDialogStatus::Failed,
         "zenity 文件对话框失败（退出状态 2）：cannot open display"},
        {"no path", "exit 0", FileDialogStatus::Failed, platform::kNoPathMessage},
        {"neither program", nullptr, FileDialogStatus::Failed, platform::kNoFileDialogMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plexo::testing::StandInPrograms programs;
        if (c.body != nullptr) programs.add("zenity", c.body);
        // Default options are used. In every case here paths stay empty and pickFile returns "".
        const auto result = platform::openFileDialog({});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.message, c.message);
        EXPECT_TRUE(result.paths.empty());
        EXPECT_EQ(platform::pickFile({}), "");
    }
}

TEST(ShellOpen, ExitStatusDecidesAndALingeringHandlerCountsAsStarted) {
    struct Case {
        const char* name;
        const char* body;
        bool expected;
    };
    // Success is judged by exit status 0, and a handler still running when the 400 ms wait ends
    // also counts as started.
    const std::vector<Case> cases{
        {"exit 0", "printf '%s' \"$1\" > \"$LOG\"", true},
        {"exit 4", "printf '%s' \"$1\" > \"$LOG\"; exit 4", false},
        {"still running", "printf '%s' \"$1\" > \"$LOG\"; exec /bin/sleep 5", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plexo::testing::StandInPrograms programs;
        programs.add("xdg-open", c.body);
        EXPECT_EQ(platform::openWithShell("steam://rungameid/1449850", std::chrono::milliseconds(400)), c.expected);
        EXPECT_EQ(programs.log("xdg-open"), "steam://rungameid/1449850");
    }
    // With no xdg-open present, and again with an empty target, openWithShell returns false. The
    // empty log shows that an empty target never runs the program.
    plexo::testing::StandInPrograms none;
    EXPECT_FALSE(platform::openWithShell("/tmp"));
    none.add("xdg-open", "printf called > \"$LOG\"");
    EXPECT_FALSE(platform::openWithShell(""));
    EXPECT_EQ(none.log("xdg-open"), "");
}

}  // namespace
