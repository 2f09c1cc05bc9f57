// An installed copy of Plexo: `cmake --install` into a temporary prefix lays out exactly the files a
// package ships, its desktop metadata validates, and the installed programs run from a read-only
// prefix (as /usr is) with their data in the user's data home, writing nothing under the prefix.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/plexoctl/docs.h"
#include "core/util/version.h"
#include "tests/packaging/packaging_support.h"
#include "tests/support/restricted_child.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"
#include "tests/support/skip_policy.h"

// Last: Xlib defines macros (None, Status) that clash with names in the headers above.
#include "tests/packaging/program_windows.h"
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using namespace plexo::testing;

// One installation shared by the tests of this fixture (each test process installs once).
class InstalledCopy : public ::testing::Test {
protected:
    // Installs once per test process into <temp>/prefix. A failure is recorded with its log
    // instead of asserting here, so each test's SetUp reports it. The chmod after
    // create_directories is needed because create_directories honours the umask, which would
    // otherwise deny write access to a program running as another user.
    static void SetUpTestSuite() {
        temp_ = new TempDir;
        const ProgramRun install =
            runProgram({PLEXO_CMAKE_COMMAND, "--install", PLEXO_BUILD_DIR, "--prefix", prefix().string()}, {},
                       temp_->path(), temp_->path());
        // Output and errors are kept together for the message SetUp prints when installation
        // failed.
        install_log_ = install.out + install.err;
        installed_ = install.exit_code == 0;
        // The programs run as root in CI and as nobody where mounts are refused: both must reach these.
        for (const char* folder : {"home", "xdg", "work", "scratch"}) {
            fs::create_directories(temp_->path() / folder);
            ::chmod((temp_->path() / folder).c_str(), 0777);
        }
    }
    // Resets the pointer after deleting so that no test can reach a freed TempDir.
    static void TearDownTestSuite() {
        delete temp_;
        temp_ = nullptr;
    }
    // Every test stops at once with the install log when installation failed, so no test looks at
    // a partial prefix.
    void SetUp() override { ASSERT_TRUE(installed_) << install_log_; }

    static fs::path prefix() { return temp_->path() / "prefix"; }
    static fs::path home() { return temp_->path() / "home"; }
    static fs::path xdg() { return temp_->path() / "xdg"; }
    static fs::path work() { return temp_->path() / "work"; }
    static fs::path scratch() { return temp_->path() / "scratch"; }
    // environmentWith replaces any inherited HOME and XDG_DATA_HOME, so the programs see only
    // these scratch folders as the user's home and data home.
    static std::vector<std::string> userEnv() { return {"HOME=" + home().string(), "XDG_DATA_HOME=" + xdg().string()}; }

    // Heap-allocated so that one folder outlives the individual tests and is created in
    // SetUpTestSuite.
    static TempDir* temp_;
    static bool installed_;
    static std::string install_log_;
};

TempDir* InstalledCopy::temp_ = nullptr;
bool InstalledCopy::installed_ = false;
std::string InstalledCopy::install_log_;

// The whole relative file list must match, so any extra or missing file fails the test.
TEST_F(InstalledCopy, HoldsExactlyTheShippedFiles) {
    const std::set<std::string> expected = shippedFiles();
    EXPECT_EQ(filesBelow(prefix()), expected);

    // The man page and completion are the ones made from the command table of this very build.
    EXPECT_EQ(readFile(prefix() / "share/man/man1/plexoctl.1"), plexo::ctl::man_page());
    EXPECT_EQ(readFile(prefix() / "share/bash-completion/completions/plexoctl"), plexo::ctl::bash_completion());

    const std::string metainfo = readFile(prefix() / "share/metainfo" / (std::string(kAppId) + ".metainfo.xml"));
    // The metainfo must carry a release entry for this build's own version.
    EXPECT_NE(metainfo.find("<release version=\"" + std::string(core::util::kPlexoVersion) + "\""), std::string::npos);
    EXPECT_NE(metainfo.find("<screenshot type=\"default\">"), std::string::npos);
    const std::string desktop = readFile(prefix() / "share/applications" / (std::string(kAppId) + ".desktop"));
    // The window class "plexo" named here is the one the window test reads back from the running
    // program.
    EXPECT_NE(desktop.find("\nStartupWMClass=plexo\n"), std::string::npos);
    EXPECT_NE(desktop.find("\nIcon=" + std::string(kAppId) + "\n"), std::string::npos);
    // "Open with Plexo" for ZIP files, the files passed as URIs, without becoming their default handler.
    EXPECT_NE(desktop.find("\nExec=plexo %U\n"), std::string::npos);
    EXPECT_NE(desktop.find("\nMimeType=application/zip;\n"), std::string::npos);
    EXPECT_NE(metainfo.find("<mediatype>application/zip</mediatype>"), std::string::npos);
}

// The test skips when either validator is not on PATH. A desktop file that exits 0 but prints
// "error:" still fails.
TEST_F(InstalledCopy, DesktopEntryAndMetainfoValidate) {
    if (!onPath("desktop-file-validate") || !onPath("appstreamcli"))
        GTEST_SKIP() << plexo::testing::lacks("desktop-validators", "desktop-file-validate or appstreamcli missing (scripts/setup installs them)");
    const ProgramRun desktop = runProgram(
        {"desktop-file-validate", (prefix() / "share/applications" / (std::string(kAppId) + ".desktop")).string()}, {},
        work(), scratch());
    EXPECT_EQ(desktop.exit_code, 0) << desktop.out << desktop.err;
    EXPECT_EQ(desktop.out.find("error:"), std::string::npos) << desktop.out;
    const ProgramRun metainfo =
        runProgram({"appstreamcli", "validate", "--no-net", "--no-color",
                    (prefix() / "share/metainfo" / (std::string(kAppId) + ".metainfo.xml")).string()},
                   {}, work(), scratch());
    // --no-net keeps appstreamcli validate from making network checks.
    EXPECT_EQ(metainfo.exit_code, 0) << metainfo.out << metainfo.err;
}

TEST_F(InstalledCopy, PlexoctlRunsASessionWithItsDataInTheUserDataHome) {
    // This game folder lives under the scratch home and is passed as given to `locate --set`.
    const fs::path local_data = home() / ".local/share/Steam/steamapps/common/Yu-Gi-Oh!  Master Duel/LocalData";
    const fs::path game_0000 = local_data / "765432" / "0000";
    // The enabled mod's entry 0000/3a/3a1f0c maps onto this file and must replace "original" with
    // "modded". The name in mod.json is what `list` is later checked for.
    writeFile(game_0000 / "3a/3a1f0c", "original");
    plexo::testing::writeZip(work() / "mod.zip", {plexo::testing::zipFile("0000/3a/3a1f0c", "modded"),
                                                  plexo::testing::zipFile("mod.json", R"({"name":"卡图","txt":""})")});
    // Where mounts are refused the programs run as the user nobody, who must still change the game folder.
    for (const auto& entry : fs::recursive_directory_iterator(home())) ::chmod(entry.path().c_str(), 0777);

    // Snapshots every file and folder below the prefix so that any write during the session shows
    // up in the comparison at the end.
    const std::set<std::string> before = pathsBelow(prefix());
    const std::string plexoctl = (prefix() / "bin/plexoctl").string();
    // The lambda returns an empty string on success, or a message naming the step that failed.
    const auto outcome = plexo::testing::runWithReadOnlyFolder(prefix(), [&]() -> std::string {
        // Each step runs the installed plexoctl from work, where mod.zip lies, so `install
        // mod.zip` resolves relative to that folder.
        const auto step = [&](const std::vector<std::string>& args) {
            std::vector<std::string> argv{plexoctl};
            argv.insert(argv.end(), args.begin(), args.end());
            return runProgram(argv, userEnv(), work(), scratch());
        };
        const ProgramRun version = step({"--version"});
        if (version.out != "plexoctl " + std::string(core::util::kPlexoVersion) + "\n")
            return "--version: " + version.out;
        // The steps depend on each other in this order: the game folder is set, the archive is
        // imported, and mod 1 is enabled. The first non-zero exit stops the session with that
        // step's output.
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"locate", "--set", local_data.string()}, {"install", "mod.zip"}, {"enable", "1"}}) {
            const ProgramRun r = step(args);
            if (r.exit_code != 0) return args.front() + " failed: " + r.out + r.err;
        }
        // list must succeed, show the enabled marker string, and show the name taken from
        // mod.json.
        const ProgramRun list = step({"list"});
        if (list.exit_code != 0 || list.out.find("已开启") == std::string::npos ||
            list.out.find("卡图") == std::string::npos)
            return "list: " + list.out + list.err;
        // status must name prefix/bin as the program folder and XDG_DATA_HOME/plexo as the data
        // folder, each on its own line.
        const ProgramRun status = step({"status"});
        if (status.out.find("程序目录：" + (prefix() / "bin").string() + "\n") == std::string::npos ||
            status.out.find("数据目录：" + (xdg() / "plexo").string() + "\n") == std::string::npos)
            return "status: " + status.out + status.err;
        return "";
    });
    // When outcome.ran is false, the read-only prefix could not be arranged and the test is
    // skipped with the reason.
    if (!outcome.ran) GTEST_SKIP() << outcome.detail;
    ASSERT_EQ(outcome.detail, "");
    // After the session, the game file holds the mod's content, and start.ini and the mod's folder
    // exist under the data home.
    EXPECT_EQ(readFile(game_0000 / "3a/3a1f0c"), "modded");
    EXPECT_TRUE(fs::is_regular_file(xdg() / "plexo/start.ini"));
    EXPECT_TRUE(fs::is_directory(xdg() / "plexo/mods/mod/1"));
    EXPECT_EQ(pathsBelow(prefix()), before) << "the installed copy wrote below its prefix";
}

TEST_F(InstalledCopy, PlexoShowsItsWindowWithItsIconAndTextAndExitsOnRequest) {
    // --version is checked before the display check, so it runs even where there is no X server.
    const ProgramRun version =
        runProgram({(prefix() / "bin/plexo").string(), "--version"}, userEnv(), work(), scratch());
    EXPECT_EQ(version.out, "plexo " + std::string(core::util::kPlexoVersion) + "\n");
    const char* display_name = std::getenv("DISPLAY");
    if (!plexo::testing::xDisplayPresent())
        GTEST_SKIP() << plexo::testing::lacks("display", "no X display (run under xvfb-run)");
    // The parent opens a connection only to prove that the display opens. It keeps it until the
    // child's run returns.
    Display* display = XOpenDisplay(display_name);
    ASSERT_NE(display, nullptr) << "an X display answers, but it cannot be opened";

    const std::set<std::string> before = pathsBelow(prefix());
    const auto outcome = plexo::testing::runWithReadOnlyFolder(prefix(), [&]() -> std::string {
        // The lambda opens its own connection rather than using `display`.
        Display* x = XOpenDisplay(display_name);
        if (x == nullptr) return "cannot open the display in the child";
        // Replaces Xlib's default error handler, which would end the process on an X error.
        XSetErrorHandler(ignoreXErrors);
        // The program's output goes to files in scratch, so its stderr can be quoted in failure
        // messages.
        const pid_t pid = startProgram({(prefix() / "bin/plexo").string()}, userEnv(), work(),
                                       scratch() / "plexo-out.txt", scratch() / "plexo-err.txt");
        std::string problem;
        Window window = None;
        // One 30 s deadline covers both waiting for the icon and waiting for text.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The icon is set once the window's renderer is up, a moment after the window appears.
        unsigned long icon = 0;
        // Polls every 50 ms. If plexo exits first, waitpid with WNOHANG reaps it and the loop
        // returns its stderr.
        while (icon == 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid)
                return "plexo ended before showing a window: " + readFile(scratch() / "plexo-err.txt");
            window = windowOfProcess(x, pid);
            if (window != None) icon = iconWidth(x, window);
            if (icon == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // A window that appeared but never got an icon is caught by the check on the icon width
        // below.
        if (window == None) problem = "no window within 30 s";
        if (problem.empty()) {
            XClassHint hint{};
            // A non-zero result means success. Xlib then allocates both strings, and both must be
            // freed with XFree. When the call fails, the class is not checked.
            if (XGetClassHint(x, window, &hint) != 0) {
                if (std::string(hint.res_class) != "plexo") problem = std::string("window class ") + hint.res_class;
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
        // The icon comes from assets/plexo/logo.png, which only <prefix>/share/plexo holds.
        if (problem.empty() && icon != 512) problem = "the window has no logo icon: assets not found";
        if (problem.empty()) {
            // Text may be drawn after the icon appears, so polling continues until the shared
            // deadline.
            bool text = false;
            while (!(text = brandLineHasText(brandLinePixels(x, window))) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!text) problem = "no text in the sidebar's brand line: fonts not found";
        }
        // On success plexo is asked to close. Otherwise it is killed, so that waitForExit does not
        // wait the full 15 s.
        if (problem.empty()) {
            requestClose(x, window);
        } else {
            ::kill(pid, SIGKILL);
        }
        // The connection is closed before waiting, so plexo's exit is not held up by this client.
        XCloseDisplay(x);
        // A negative result means no exit within 15 s. plexo is then killed and reaped. When a
        // problem was already found, it is kept, since a non-zero code after the kill is expected.
        const int code = waitForExit(pid, std::chrono::seconds(15));
        if (code < 0) {
            ::kill(pid, SIGKILL);
            waitForProgram(pid);
            if (problem.empty()) problem = "plexo did not exit within 15 s of the close request";
        } else if (code != 0 && problem.empty()) {
            problem = "plexo exited with " + std::to_string(code) + ": " + readFile(scratch() / "plexo-err.txt");
        }
        return problem;
    });
    // The parent's connection is closed only after the child run has ended.
    XCloseDisplay(display);
    if (!outcome.ran) GTEST_SKIP() << outcome.detail;
    EXPECT_EQ(outcome.detail, "");
    // Opening its data folder must create plexo/ in the user data home, while the prefix stays
    // unchanged.
    EXPECT_TRUE(fs::is_directory(xdg() / "plexo")) << "plexo did not open its data folder in the user data home";
    EXPECT_EQ(pathsBelow(prefix()), before) << "the installed copy wrote below its prefix";
}

}  // namespace
