// The portable bundle on a system that has nothing of what it carries: a minimal Debian 12 root with
// only glibc, the Mesa GL driver and the X client libraries (no fonts, no GLFW, no libcurl, no image or
// ZIP libraries), made by the fixture's set-up (make_bundle_and_root). Each test enters the root in a
// child of its own (a private mount namespace and chroot), with its own hard-linked copy of the bundle
// at /opt/plexo, so the data each run writes beside the programs stays its own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fnmatch.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/util/opened_libraries.h"
#include "tests/packaging/packaging_support.h"
#include "tests/support/skip_policy.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

// Last: Xlib defines macros (None, Status) that clash with names in the headers above.
#include "tests/packaging/program_windows.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::testing;

const fs::path kWork = PLEXO_BUNDLE_WORK;
const fs::path kBundle = kWork / "bundle/plexo";
const fs::path kRoot = kWork / "root";
constexpr const char* kLoader = "/lib64/ld-linux-x86-64.so.2";
// The child could not enter the root; its stderr says which step failed and why.
constexpr int kNotEntered = 125;

std::vector<std::string> hostPatterns() {
    std::vector<std::string> patterns;
    std::ifstream in(fs::path(PLEXO_SOURCE_DIR) / "packaging/host-libraries.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string pattern, reason;
        if (!(words >> pattern) || pattern.starts_with("#")) continue;
        std::getline(words, reason);
        EXPECT_NE(reason.find_first_not_of(' '), std::string::npos) << pattern << " has no reason in host-libraries.txt";
        patterns.push_back(pattern);
    }
    return patterns;
}

bool isHostLibrary(const std::string& name) {
    static const std::vector<std::string> patterns = hostPatterns();
    for (const std::string& pattern : patterns)
        if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return true;
    return false;
}

// A folder of this test's own below the work folder (the same file system as the bundle, so the
// bundle's copy can be hard links) and inside the root (so the programs there see it as /tmp/<name>).
class Scratch {
public:
    Scratch() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        name_ = std::string(info->name()) + "-" + std::to_string(::getpid());
        fs::remove_all(copyOfBundle());
        fs::create_directories(copyOfBundle().parent_path());
        fs::copy(kBundle, copyOfBundle(), fs::copy_options::recursive | fs::copy_options::create_hard_links);
        fs::create_directories(inRoot());
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(kWork / "runs" / name_, ec);
        fs::remove_all(inRoot(), ec);
    }
    fs::path copyOfBundle() const { return kWork / "runs" / name_ / "plexo"; }
    fs::path inRoot() const { return kRoot / "tmp" / name_; }  // on this side
    std::string rootPath() const { return "/tmp/" + name_; }   // the same, as the programs see it
    fs::path output(const std::string& file) const { return kWork / "runs" / name_ / file; }

private:
    std::string name_;
};

// Starts `argv` inside the root with the bundle copy at /opt/plexo and exactly the environment `env`,
// stdout and stderr into the files (on this side). The child shares this process's network (the X
// server's abstract socket) and process IDs (a window's _NET_WM_PID is the child's).
pid_t startInRoot(const Scratch& scratch, std::vector<std::string> argv, std::vector<std::string> env,
                  const fs::path& out, const fs::path& err) {
    for (const char* folder : {"proc", "dev", "opt/plexo"}) fs::create_directories(kRoot / folder);
    const std::string root = kRoot.string(), bundle = scratch.copyOfBundle().string();
    std::vector<char*> args, envp;
    for (std::string& a : argv) args.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    args.push_back(nullptr);
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0) ::_exit(kNotEntered);
    ::dup2(in, STDIN_FILENO);
    ::dup2(o, STDOUT_FILENO);
    ::dup2(e, STDERR_FILENO);
    ::close_range(3, ~0U, 0);
    const auto fail = [](const char* step) {
        const std::string text = std::string(step) + ": " + std::strerror(errno) + "\n";
        (void)!::write(STDERR_FILENO, text.data(), text.size());
        ::_exit(kNotEntered);
    };
    if (::unshare(CLONE_NEWNS) != 0) fail("unshare");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("private mounts");
    if (::mount("/proc", (root + "/proc").c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) fail("mount /proc");
    if (::mount("/dev", (root + "/dev").c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) fail("mount /dev");
    if (::mount(bundle.c_str(), (root + "/opt/plexo").c_str(), nullptr, MS_BIND, nullptr) != 0) fail("mount /opt/plexo");
    if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0) fail("chroot");
    ::execve(args[0], args.data(), envp.data());
    fail("execve");
    return -1;
}

ProgramRun runInRoot(const Scratch& scratch, const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    ProgramRun run;
    run.exit_code = waitForProgram(startInRoot(scratch, argv, env, scratch.output("out.txt"), scratch.output("err.txt")));
    run.out = readFile(scratch.output("out.txt"));
    run.err = readFile(scratch.output("err.txt"));
    return run;
}

// The environment of a user of the root: nothing of this machine's (no library path, no fonts).
std::vector<std::string> userEnv(const Scratch& scratch, const std::string& display = {}) {
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + scratch.rootPath() + "/home", "LANG=C.UTF-8"};
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    return env;
}

class BundleInForeignRoot : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_regular_file(kBundle / "plexoctl")) << "the fixture's set-up made no bundle in " << kBundle;
        if (fs::exists(kWork / "root.lacks")) {
            const std::string reason = readFile(kWork / "root.lacks");
            const auto colon = reason.find(':');
            GTEST_SKIP() << lacks(reason.substr(0, colon), reason.substr(colon + 2));
        }
        ASSERT_TRUE(fs::is_directory(kRoot / "usr/lib")) << "the fixture's set-up made no root in " << kRoot;
        scratch_ = std::make_unique<Scratch>();
        // Entering needs private mounts; a machine that refuses them (a container, no root) lacks that.
        const ProgramRun probe = runInRoot(*scratch_, {kLoader, "--version"}, userEnv(*scratch_));
        if (probe.exit_code == kNotEntered && (probe.err.starts_with("unshare") || probe.err.starts_with("private")))
            GTEST_SKIP() << lacks("mount-namespace", probe.err);
        ASSERT_EQ(probe.exit_code, 0) << "cannot enter the root: " << probe.err;
    }

    // name -> path of every library `file` (a path inside the root) needs, as the root's own loader
    // resolves them; "not found" for one it cannot.
    std::map<std::string, std::string> resolve(const std::string& file) {
        const ProgramRun listed = runInRoot(*scratch_, {kLoader, "--list", file}, userEnv(*scratch_));
        EXPECT_EQ(listed.exit_code, 0) << file << ": " << listed.err << listed.out;
        std::map<std::string, std::string> found;
        std::istringstream lines(listed.out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string name, arrow, path;
            if (!(words >> name >> arrow) || arrow != "=>") continue;
            std::getline(words, path);
            path = path.substr(path.find_first_not_of(' '));
            found[name] = path.substr(0, path.find(" ("));
        }
        return found;
    }

    // Whether every library named is the host's by right: on the list, or needed by one that is.
    std::vector<std::string> outsideTheBase(const std::map<std::string, std::string>& systemLibraries) {
        std::set<std::string> base;
        for (const auto& [name, path] : systemLibraries) {
            if (!isHostLibrary(name)) continue;
            base.insert(name);
            for (const auto& [dependency, where] : resolve(path)) base.insert(dependency);
        }
        std::vector<std::string> outside;
        for (const auto& [name, path] : systemLibraries)
            if (!base.contains(name)) outside.push_back(name + " => " + path);
        return outside;
    }

    std::unique_ptr<Scratch> scratch_;
};

TEST_F(BundleInForeignRoot, EveryProgramAndLibraryOfTheBundleResolvesThereFromTheBundleOrTheBase) {
    std::vector<std::string> elves{"plexo", "plexoctl"};
    for (const auto& entry : fs::directory_iterator(kBundle / "lib")) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(isHostLibrary(name)) << "the bundle carries " << name << ", which must be the host's";
        elves.push_back("lib/" + name);
    }
    for (const core::util::OpenedLibrary& opened : core::util::kOpenedLibraries)
        EXPECT_TRUE(fs::is_regular_file(kBundle / "lib" / opened.soname)) << opened.soname << " is not in the bundle";

    std::map<std::string, std::string> fromTheSystem;
    for (const std::string& elf : elves) {
        for (const auto& [name, path] : resolve("/opt/plexo/" + elf)) {
            EXPECT_NE(path, "not found") << elf << " needs " << name << ", which the root does not have";
            if (path.starts_with("/opt/plexo/")) {
                EXPECT_EQ(path, "/opt/plexo/lib/" + name) << elf;
            } else if (path != "not found") {
                fromTheSystem[name] = path;
            }
        }
    }
    EXPECT_EQ(outsideTheBase(fromTheSystem), std::vector<std::string>{}) << "taken from the root beyond the base";
}

TEST_F(BundleInForeignRoot, PlexoctlDiagnoseFindsEverythingInTheBundleAndTheBase) {
    const ProgramRun run = runInRoot(*scratch_, {"/opt/plexo/plexoctl", "diagnose"}, userEnv(*scratch_));
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

    std::map<std::string, std::string> opened, fromTheSystem;
    std::string section;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("  ")) {
            section = line;
            continue;
        }
        std::istringstream words(line);
        std::string name, source, path;
        words >> name >> source >> path;
        if (section == "按需加载的库：") opened[name] = source + " " + path;
        if (section == "已加载的库：" && source == "系统") fromTheSystem[name] = path;
        if (section == "已加载的库：" && source == "附带") {
            EXPECT_TRUE(path.starts_with("/opt/plexo/lib/")) << line;
        }
    }
    ASSERT_EQ(opened.size(), std::size(core::util::kOpenedLibraries)) << run.out;
    for (const core::util::OpenedLibrary& library : core::util::kOpenedLibraries)
        EXPECT_TRUE(opened[library.soname].starts_with(std::string("附带 /opt/plexo/lib/") + library.soname))
            << library.soname << ": " << opened[library.soname];
    EXPECT_TRUE(fromTheSystem.contains("libc.so.6")) << run.out;
    EXPECT_EQ(outsideTheBase(fromTheSystem), std::vector<std::string>{}) << run.out;

    // The root has no fonts: the bundle's serve; no colour emoji (optional). Its CA bundle is where
    // Fedora keeps it, which the probing finds.
    for (const char* font : {"  中文  /opt/plexo/fonts/NotoSansCJKsc-Regular-subset.otf\n", "  符号  /opt/plexo/fonts/DejaVuSans.ttf\n",
                             "  图标  /opt/plexo/fonts/FontAwesome.otf\n", "  表情  未找到（可选：缺少时表情符号显示为方框）\n",
                             "CA 证书：/etc/pki/tls/certs/ca-bundle.crt\n",
                             "程序目录：/opt/plexo\n", "结果：所需的一切均已找到\n"})
        EXPECT_NE(run.out.find(font), std::string::npos) << font << " missing in\n" << run.out;
}

TEST_F(BundleInForeignRoot, PlexoctlInstallsAndEnablesAZipOnAGameFolderThere) {
    const std::string localData = scratch_->rootPath() + "/home/.local/share/Steam/steamapps/common/Yu-Gi-Oh!  Master Duel/LocalData";
    const fs::path game = kRoot / localData.substr(1) / "765432/0000/3a/3a1f0c";
    writeFile(game, "original");
    writeZip(scratch_->inRoot() / "mod.zip",
             {zipFile("0000/3a/3a1f0c", "modded"), zipFile("mod.json", R"({"name":"卡图","txt":""})")});

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"locate", "--set", localData}, {"install", scratch_->rootPath() + "/mod.zip"}, {"enable", "1"}}) {
        std::vector<std::string> argv{"/opt/plexo/plexoctl"};
        argv.insert(argv.end(), args.begin(), args.end());
        const ProgramRun run = runInRoot(*scratch_, argv, userEnv(*scratch_));
        ASSERT_EQ(run.exit_code, 0) << args.front() << ": " << run.out << run.err;
    }
    const ProgramRun list = runInRoot(*scratch_, {"/opt/plexo/plexoctl", "list"}, userEnv(*scratch_));
    EXPECT_NE(list.out.find("已开启"), std::string::npos) << list.out << list.err;
    EXPECT_NE(list.out.find("卡图"), std::string::npos) << list.out;
    EXPECT_EQ(readFile(game), "modded");
    // A portable copy keeps its store beside the programs.
    EXPECT_TRUE(fs::is_regular_file(scratch_->copyOfBundle() / "start.ini"));
    EXPECT_TRUE(fs::is_directory(scratch_->copyOfBundle() / "mods/mod/1"));
}

// An X server of the test's own: the programs in the root reach its abstract socket.
class OwnXServer {
public:
    // Its messages go to `log`.
    explicit OwnXServer(const fs::path& log) {
        int pipe[2];
        if (::pipe(pipe) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(pipe[0]);
            const std::string fd = std::to_string(pipe[1]);
            const int null = ::open("/dev/null", O_RDWR);
            const int messages = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(messages, STDERR_FILENO);
            ::close_range(3, static_cast<unsigned>(pipe[1]) - 1, 0);
            ::close_range(static_cast<unsigned>(pipe[1]) + 1, ~0U, 0);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipe[1]);
        // The number and its line feed may come in two writes, and the server gives up when the second
        // finds the pipe closed: read up to the line feed, close only when the server is gone.
        numberPipe_ = pipe[0];
        std::string number;
        char c = 0;
        while (::read(numberPipe_, &c, 1) == 1 && c != '\n') number += c;
        if (!number.empty() && c == '\n') display_ = ":" + number;
    }
    ~OwnXServer() {
        if (numberPipe_ >= 0) ::close(numberPipe_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            waitForProgram(pid_);
        }
    }
    const std::string& display() const { return display_; }  // empty when it did not start

private:
    pid_t pid_ = -1;
    int numberPipe_ = -1;
    std::string display_;
};

// The brand line of the window `pid` maps: once settled, or with `expected` once it is that (else
// its last reading). Then the window is closed and the process must exit 0. Empty with `problem` set
// when the window or its text never came.
std::vector<std::uint32_t> brandLineOf(Display* x, pid_t pid, const fs::path& err, std::string& problem,
                                       const std::vector<std::uint32_t>* expected = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    Window window = None;
    while (window == None && std::chrono::steady_clock::now() < deadline) {
        if (waitForExit(pid, std::chrono::milliseconds(0)) >= 0) {
            problem = "ended before mapping its window: " + readFile(err);
            return {};
        }
        window = windowOfProcess(x, pid);
        if (window == None) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::vector<std::uint32_t> pixels;
    if (window == None) {
        problem = "no window within 40 s";
    } else {
        pixels = expected != nullptr ? brandLineWhenEqual(x, window, *expected, deadline) : settledBrandLine(x, window, deadline);
        if (!brandLineHasText(pixels)) problem = "the brand line shows no settled text";
        requestClose(x, window);
    }
    const int code = waitForExit(pid, std::chrono::seconds(20));
    if (code < 0) {
        ::kill(pid, SIGKILL);
        waitForProgram(pid);
    }
    if (problem.empty() && code != 0) problem = "exited with " + std::to_string(code) + ": " + readFile(err);
    return problem.empty() ? pixels : std::vector<std::uint32_t>{};
}

TEST_F(BundleInForeignRoot, PlexoDrawsChineseTextWithTheBundledFontAsTheFullSystemDoes) {
    if (!plexo::testing::xvfbInstalled()) GTEST_SKIP() << lacks("xvfb", "no /usr/bin/Xvfb (scripts/setup installs it)");
    OwnXServer server(scratch_->output("xvfb.txt"));
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start: " << readFile(scratch_->output("xvfb.txt"));
    // A server just started may refuse a client for a moment while the machine is loaded.
    Display* x = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((x = XOpenDisplay(server.display().c_str())) == nullptr && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_NE(x, nullptr) << "the test's own X server " << server.display()
                          << " cannot be opened: " << readFile(scratch_->output("xvfb.txt"));
    XSetErrorHandler(ignoreXErrors);

    // plexo --diagnose there: the GL driver of the root, the bundle's fonts.
    const ProgramRun diagnosis =
        runInRoot(*scratch_, {"/opt/plexo/plexo", "--diagnose"}, userEnv(*scratch_, server.display()));
    EXPECT_EQ(diagnosis.exit_code, 0) << diagnosis.out << diagnosis.err;
    EXPECT_NE(diagnosis.out.find("OpenGL 渲染器：llvmpipe"), std::string::npos) << diagnosis.out;

    // The build of this tree on the full system, with its own Noto Sans CJK, draws the reference.
    TempDir home;
    std::string problem;
    const pid_t reference = startProgram({std::string(PLEXO_BIN_DIR) + "/plexo"},
                                         {"DISPLAY=" + server.display(), "HOME=" + home.path().string(),
                                          "XDG_DATA_HOME=" + (home / "data").string(), "XDG_RUNTIME_DIR="},
                                         home.path(), home / "out.txt", home / "err.txt");
    const std::vector<std::uint32_t> expected = brandLineOf(x, reference, home / "err.txt", problem);
    ASSERT_EQ(problem, "") << "the full system's build";

    const pid_t bundled = startInRoot(*scratch_, {"/opt/plexo/plexo"}, userEnv(*scratch_, server.display()),
                                      scratch_->output("plexo-out.txt"), scratch_->output("plexo-err.txt"));
    const std::vector<std::uint32_t> drawn = brandLineOf(x, bundled, scratch_->output("plexo-err.txt"), problem, &expected);
    XCloseDisplay(x);
    ASSERT_EQ(problem, "") << "the bundle in the root";
    std::size_t differing = 0;
    for (std::size_t i = 0; i < drawn.size() && i < expected.size(); ++i) differing += drawn[i] != expected[i];
    EXPECT_EQ(drawn.size(), expected.size());
    EXPECT_EQ(differing, 0u) << "pixels of the brand line \"Plexo工具箱\" differ from the full system's";
}

}  // namespace
