// An installed copy of Plexo: `cmake --install` into a temporary prefix lays out exactly the files a
// package ships, their desktop metadata validates, and the installed programs run from a read-only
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
#include "tests/support/restricted_child.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

// Last: Xlib defines macros (None, Status) that clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using plexo::testing::readFile;
using plexo::testing::TempDir;
using plexo::testing::writeFile;

constexpr const char* kAppId = "io.github.plexo.Plexo";

struct ProgramRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// This process's environment with `overrides` ("NAME=value") replacing or adding entries.
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        bool replaced = false;
        for (const std::string& o : overrides) replaced |= text.starts_with(o.substr(0, o.find('=') + 1));
        if (!replaced) env.push_back(text);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> list;
    for (std::string& s : strings) list.push_back(s.data());
    list.push_back(nullptr);
    return list;
}

// Starts argv[0] (an absolute path, or a name looked up in PATH) with stdout and stderr in files.
pid_t start(std::vector<std::string> argv, const std::vector<std::string>& env_overrides, const fs::path& cwd,
            const fs::path& out_file, const fs::path& err_file) {
    std::vector<std::string> env = environmentWith(env_overrides);
    std::vector<char*> args = pointers(argv);
    std::vector<char*> envp = pointers(env);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
}

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ProgramRun run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& cwd,
        const fs::path& scratch) {
    ProgramRun result;
    result.exit_code = waitFor(start(argv, env, cwd, scratch / "out.txt", scratch / "err.txt"));
    result.out = readFile(scratch / "out.txt");
    result.err = readFile(scratch / "err.txt");
    return result;
}

std::set<std::string> filesBelow(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) files.insert(entry.path().lexically_relative(root).generic_string());
    }
    return files;
}

std::set<std::string> pathsBelow(const fs::path& root) {
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root)) paths.insert(entry.path().string());
    return paths;
}

bool onPath(const char* tool) {
    return ::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// One installation shared by the tests of this fixture (each test process installs once).
class InstalledCopy : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        temp_ = new TempDir;
        const ProgramRun install = run({PLEXO_CMAKE_COMMAND, "--install", PLEXO_BUILD_DIR, "--prefix", prefix().string()},
                                {}, temp_->path(), temp_->path());
        install_log_ = install.out + install.err;
        installed_ = install.exit_code == 0;
        // The programs run as root in CI and as nobody where mounts are refused: both must reach these.
        for (const char* folder : {"home", "xdg", "work", "scratch"}) {
            fs::create_directories(temp_->path() / folder);
            ::chmod((temp_->path() / folder).c_str(), 0777);
        }
    }
    static void TearDownTestSuite() {
        delete temp_;
        temp_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(installed_) << install_log_; }

    static fs::path prefix() { return temp_->path() / "prefix"; }
    static fs::path home() { return temp_->path() / "home"; }
    static fs::path xdg() { return temp_->path() / "xdg"; }
    static fs::path work() { return temp_->path() / "work"; }
    static fs::path scratch() { return temp_->path() / "scratch"; }
    static std::vector<std::string> userEnv() {
        return {"HOME=" + home().string(), "XDG_DATA_HOME=" + xdg().string()};
    }

    static TempDir* temp_;
    static bool installed_;
    static std::string install_log_;
};

TempDir* InstalledCopy::temp_ = nullptr;
bool InstalledCopy::installed_ = false;
std::string InstalledCopy::install_log_;

// The files an installation holds, relative to its prefix.
std::set<std::string> shippedFiles() {
    std::set<std::string> expected = {
        "bin/plexo",
        "bin/plexoctl",
        std::string("share/applications/") + kAppId + ".desktop",
        std::string("share/metainfo/") + kAppId + ".metainfo.xml",
        "share/man/man1/plexoctl.1",
        "share/bash-completion/completions/plexoctl",
    };
    for (const char* size : {"48x48", "128x128", "256x256", "512x512"})
        expected.insert(std::string("share/icons/hicolor/") + size + "/apps/" + kAppId + ".png");
    for (const char* folder : {"assets", "data"}) {
        for (const std::string& file : filesBelow(fs::path(PLEXO_SOURCE_DIR) / folder))
            if (!file.ends_with(".keep")) expected.insert(std::string("share/plexo/") + folder + "/" + file);
    }
    return expected;
}

TEST_F(InstalledCopy, HoldsExactlyTheShippedFiles) {
    const std::set<std::string> expected = shippedFiles();
    EXPECT_EQ(filesBelow(prefix()), expected);

    // The man page and completion are the ones made from the command table of this very build.
    EXPECT_EQ(readFile(prefix() / "share/man/man1/plexoctl.1"), plexo::ctl::man_page());
    EXPECT_EQ(readFile(prefix() / "share/bash-completion/completions/plexoctl"), plexo::ctl::bash_completion());

    const std::string metainfo = readFile(prefix() / "share/metainfo" / (std::string(kAppId) + ".metainfo.xml"));
    EXPECT_NE(metainfo.find("<release version=\"" + std::string(core::util::kPlexoVersion) + "\""), std::string::npos);
    EXPECT_NE(metainfo.find("<screenshot type=\"default\">"), std::string::npos);
    const std::string desktop = readFile(prefix() / "share/applications" / (std::string(kAppId) + ".desktop"));
    EXPECT_NE(desktop.find("\nStartupWMClass=plexo\n"), std::string::npos);
    EXPECT_NE(desktop.find("\nIcon=" + std::string(kAppId) + "\n"), std::string::npos);
}

TEST_F(InstalledCopy, DesktopEntryAndMetainfoValidate) {
    if (!onPath("desktop-file-validate") || !onPath("appstreamcli"))
        GTEST_SKIP() << "desktop-file-validate or appstreamcli missing (scripts/setup installs them)";
    const ProgramRun desktop = run({"desktop-file-validate", (prefix() / "share/applications" / (std::string(kAppId) + ".desktop")).string()},
                            {}, work(), scratch());
    EXPECT_EQ(desktop.exit_code, 0) << desktop.out << desktop.err;
    EXPECT_EQ(desktop.out.find("error:"), std::string::npos) << desktop.out;
    const ProgramRun metainfo = run({"appstreamcli", "validate", "--no-net", "--no-color",
                              (prefix() / "share/metainfo" / (std::string(kAppId) + ".metainfo.xml")).string()},
                             {}, work(), scratch());
    EXPECT_EQ(metainfo.exit_code, 0) << metainfo.out << metainfo.err;
}

TEST_F(InstalledCopy, PlexoctlRunsASessionWithItsDataInTheUserDataHome) {
    const fs::path local_data = home() / ".local/share/Steam/steamapps/common/Yu-Gi-Oh!  Master Duel/LocalData";
    const fs::path game_0000 = local_data / "765432" / "0000";
    writeFile(game_0000 / "3a/3a1f0c", "original");
    plexo::testing::writeZip(work() / "mod.zip", {plexo::testing::zipFile("0000/3a/3a1f0c", "modded"),
                                                  plexo::testing::zipFile("mod.json", R"({"name":"卡图","txt":""})")});
    // Where mounts are refused the programs run as the user nobody, who must still change the game folder.
    for (const auto& entry : fs::recursive_directory_iterator(home())) ::chmod(entry.path().c_str(), 0777);

    const std::set<std::string> before = pathsBelow(prefix());
    const std::string plexoctl = (prefix() / "bin/plexoctl").string();
    const auto outcome = plexo::testing::runWithReadOnlyFolder(prefix(), [&]() -> std::string {
        const auto step = [&](const std::vector<std::string>& args) {
            std::vector<std::string> argv{plexoctl};
            argv.insert(argv.end(), args.begin(), args.end());
            return run(argv, userEnv(), work(), scratch());
        };
        const ProgramRun version = step({"--version"});
        if (version.out != "plexoctl " + std::string(core::util::kPlexoVersion) + "\n") return "--version: " + version.out;
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"locate", "--set", local_data.string()}, {"install", "mod.zip"}, {"enable", "1"}}) {
            const ProgramRun r = step(args);
            if (r.exit_code != 0) return args.front() + " failed: " + r.out + r.err;
        }
        const ProgramRun list = step({"list"});
        if (list.exit_code != 0 || list.out.find("已开启") == std::string::npos || list.out.find("卡图") == std::string::npos)
            return "list: " + list.out + list.err;
        const ProgramRun status = step({"status"});
        if (status.out.find("程序目录：" + (prefix() / "bin").string() + "\n") == std::string::npos ||
            status.out.find("数据目录：" + (xdg() / "plexo").string() + "\n") == std::string::npos)
            return "status: " + status.out + status.err;
        return "";
    });
    if (!outcome.ran) GTEST_SKIP() << outcome.detail;
    ASSERT_EQ(outcome.detail, "");
    EXPECT_EQ(readFile(game_0000 / "3a/3a1f0c"), "modded");
    EXPECT_TRUE(fs::is_regular_file(xdg() / "plexo/start.ini"));
    EXPECT_TRUE(fs::is_directory(xdg() / "plexo/mods/mod/1"));
    EXPECT_EQ(pathsBelow(prefix()), before) << "the installed copy wrote below its prefix";
}

// The top-level window that process `pid` shows, or None.
Window windowOfProcess(Display* display, Window parent, pid_t pid) {
    const Atom net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    Window root_return = 0, parent_return = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, parent, &root_return, &parent_return, &children, &count) == 0) return None;
    Window found = None;
    for (unsigned int i = 0; i < count && found == None; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                               &after, &data) == Success && data != nullptr) {
            if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) found = children[i];
            XFree(data);
        }
        if (found == None) found = windowOfProcess(display, children[i], pid);
    }
    if (children != nullptr) XFree(children);
    return found;
}

// Width of the first image of the window's _NET_WM_ICON, or 0.
unsigned long iconWidth(Display* display, Window window) {
    const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long width = 0;
    if (XGetWindowProperty(display, window, icon, 0, 2, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success && data != nullptr) {
        if (items >= 1) width = reinterpret_cast<unsigned long*>(data)[0];
        XFree(data);
    }
    return width;
}

TEST_F(InstalledCopy, PlexoShowsItsWindowWithItsIconAndExitsOnRequest) {
    const ProgramRun version = run({(prefix() / "bin/plexo").string(), "--version"}, userEnv(), work(), scratch());
    EXPECT_EQ(version.out, "plexo " + std::string(core::util::kPlexoVersion) + "\n");
    const char* display_name = std::getenv("DISPLAY");
    Display* display = display_name != nullptr ? XOpenDisplay(display_name) : nullptr;
    if (display == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";

    const std::set<std::string> before = pathsBelow(prefix());
    const auto outcome = plexo::testing::runWithReadOnlyFolder(prefix(), [&]() -> std::string {
        Display* x = XOpenDisplay(display_name);
        if (x == nullptr) return "cannot open the display in the child";
        const pid_t pid = start({(prefix() / "bin/plexo").string()}, userEnv(), work(), scratch() / "plexo-out.txt",
                                scratch() / "plexo-err.txt");
        std::string problem;
        Window window = None;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The icon is set once the window's renderer is up, a moment after the window appears.
        unsigned long icon = 0;
        while (icon == 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) return "plexo ended before showing a window: " +
                                                              readFile(scratch() / "plexo-err.txt");
            window = windowOfProcess(x, DefaultRootWindow(x), pid);
            if (window != None) icon = iconWidth(x, window);
            if (icon == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (window == None) problem = "no window within 30 s";
        if (problem.empty()) {
            XClassHint hint{};
            if (XGetClassHint(x, window, &hint) != 0) {
                if (std::string(hint.res_class) != "plexo") problem = std::string("window class ") + hint.res_class;
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
        // The icon comes from assets/plexo/logo.png, which only <prefix>/share/plexo holds.
        if (problem.empty() && icon != 512) problem = "the window has no logo icon: assets not found";
        if (problem.empty()) {
            XEvent close{};
            close.xclient.type = ClientMessage;
            close.xclient.window = window;
            close.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
            close.xclient.format = 32;
            close.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
            close.xclient.data.l[1] = CurrentTime;
            XSendEvent(x, window, False, NoEventMask, &close);
            XFlush(x);
        } else {
            ::kill(pid, SIGKILL);
        }
        XCloseDisplay(x);
        int code = -1;
        for (int i = 0; i < 300; ++i) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (code < 0) {
            ::kill(pid, SIGKILL);
            waitFor(pid);
            if (problem.empty()) problem = "plexo did not exit within 15 s of the close request";
        } else if (code != 0 && problem.empty()) {
            problem = "plexo exited with " + std::to_string(code) + ": " + readFile(scratch() / "plexo-err.txt");
        }
        return problem;
    });
    XCloseDisplay(display);
    if (!outcome.ran) GTEST_SKIP() << outcome.detail;
    EXPECT_EQ(outcome.detail, "");
    EXPECT_TRUE(fs::is_directory(xdg() / "plexo")) << "plexo did not open its data folder in the user data home";
    EXPECT_EQ(pathsBelow(prefix()), before) << "the installed copy wrote below its prefix";
}

// The packages CPack makes from this build, each test making the one it checks.
class Package : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* folder : {"out", "root", "home", "xdg", "work"}) fs::create_directories(temp / folder);
    }
    // cpack -G <generator> into temp/out; the package's path, or empty with the log in `log`.
    fs::path make(const std::string& generator, std::string& log) const {
        const ProgramRun made = run({PLEXO_CPACK_COMMAND, "--config", std::string(PLEXO_BUILD_DIR) + "/CPackConfig.cmake",
                                     "-G", generator, "-B", (temp / "out").string()},
                                    {}, temp.path(), temp.path());
        log = made.out + made.err;
        for (const auto& entry : fs::directory_iterator(temp / "out"))
            if (entry.is_regular_file()) return entry.path();
        return {};
    }
    std::vector<std::string> userEnv() const {
        return {"HOME=" + (temp / "home").string(), "XDG_DATA_HOME=" + (temp / "xdg").string()};
    }

    TempDir temp;
};

TEST_F(Package, DebianPackageDependsOnItsLibrariesAndFontsAndHoldsTheInstalledFiles) {
    std::string log;
    const fs::path deb = make("DEB", log);
    ASSERT_EQ(deb.filename(), "plexo_" + std::string(core::util::kPlexoVersion) + "_amd64.deb") << log;

    const ProgramRun info = run({"dpkg-deb", "--field", deb.string(), "Package", "Version", "Depends"}, {},
                                temp.path(), temp.path());
    ASSERT_EQ(info.exit_code, 0) << info.err;
    EXPECT_NE(info.out.find("Package: plexo\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Version: " + std::string(core::util::kPlexoVersion) + "\n"), std::string::npos) << info.out;
    // From the libraries actually linked (dpkg-shlibdeps), and what the program needs at run time.
    for (const char* dependency : {"libc6 (", "libstdc++6 (", "libglfw3 (", "libzip4 (", "fonts-noto-cjk", "xdg-utils", "zenity"})
        EXPECT_NE(info.out.find(dependency), std::string::npos) << dependency << " missing in " << info.out;

    // Unpacked without privileges into a scratch root: exactly the installed files, below /usr.
    const ProgramRun unpack = run({"dpkg-deb", "-x", deb.string(), (temp / "root").string()}, {}, temp.path(), temp.path());
    ASSERT_EQ(unpack.exit_code, 0) << unpack.err;
    std::set<std::string> expected;
    for (const std::string& file : shippedFiles()) expected.insert("usr/" + file);
    EXPECT_EQ(filesBelow(temp / "root"), expected);
    const ProgramRun version = run({(temp / "root/usr/bin/plexoctl").string(), "--version"}, userEnv(), temp / "work",
                                   temp.path());
    EXPECT_EQ(version.out, "plexoctl " + std::string(core::util::kPlexoVersion) + "\n") << version.err;
}

TEST_F(Package, PortableArchiveRunsInPlaceWithItsDataBesideIt) {
    std::string log;
    const fs::path archive = make("TGZ", log);
    const std::string name = "plexo-" + std::string(core::util::kPlexoVersion) + "-linux-x86_64";
    ASSERT_EQ(archive.filename(), name + ".tar.gz") << log;
    const ProgramRun unpack = run({"tar", "-xzf", archive.string(), "-C", (temp / "root").string()}, {}, temp.path(),
                                  temp.path());
    ASSERT_EQ(unpack.exit_code, 0) << unpack.err;
    const fs::path program = temp / "root" / name;
    std::set<std::string> expected;
    for (const std::string& file : shippedFiles()) {
        if (file.starts_with("bin/")) expected.insert(file.substr(4));
        if (file.starts_with("share/plexo/")) expected.insert(file.substr(12));
    }
    EXPECT_EQ(filesBelow(program), expected);

    const ProgramRun status = run({(program / "plexoctl").string(), "status"}, userEnv(), temp / "work", temp.path());
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_NE(status.out.find("数据目录：" + program.string() + "\n"), std::string::npos) << status.out;
    EXPECT_TRUE(fs::is_regular_file(program / "start.ini"));
    EXPECT_FALSE(fs::exists(temp / "xdg/plexo"));
}

}  // namespace
