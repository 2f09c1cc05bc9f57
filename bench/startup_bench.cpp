// Start-up of the real program: `plexo` is copied with assets/ and data/ into a fresh program folder
// holding a valid start.ini and a store of 100 installed mods, then started five times. Each run is
// timed from the spawn to the first frame the X server shows (the pixel at the screen's centre, where
// the centred window lands, leaves the root's black), and the process's VmRSS is read once the first
// frame is up (the Chinese font is loaded by then). Then SIGTERM asks it to exit.
// Targets: median under 300 ms; VmRSS under 120 MB.
// The program runs with PLEXO_STARTUP_TRACE set: its phase marks (stderr) are placed against the spawn
// and their medians printed, and the resident memory of the last run is summed by mapping from smaps.
//
// Usage (needs an X display without a window manager, as xvfb-run gives):
//   xvfb-run -a -s "-screen 0 1920x1080x24" startup_bench [plexo binary] [work folder] [keep]
// "keep" leaves the program folder in place (its path is printed) for profiling by hand.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "core/util/program_dir.h"
#include "mods/install_transaction.h"
#include "tests/support/zip_builder.h"

// Last: Xlib defines macros (Status, None) that would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using plexo::bench::Clock;

constexpr const char* kGame = "Yu-Gi-Oh!  Master Duel";

unsigned long centrePixel(Display* display) {
    const int screen = DefaultScreen(display);
    const int x = DisplayWidth(display, screen) / 2, y = DisplayHeight(display, screen) / 2;
    XImage* image = XGetImage(display, RootWindow(display, screen), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return pixel;
}

long vmRssKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

long statusKiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// Resident KiB per mapping name ("[anon]" for unnamed ones), largest first.
std::vector<std::pair<std::string, long>> residentByMapping(pid_t pid) {
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::map<std::string, long> sums;
    std::string line, name;
    while (std::getline(smaps, line)) {
        if (line.empty()) continue;
        const bool header = std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ');
        if (header) {
            std::istringstream fields(line);
            std::string range, perms, offset, dev, inode;
            name.clear();
            fields >> range >> perms >> offset >> dev >> inode;
            std::getline(fields >> std::ws, name);
            if (name.empty()) name = "[anon]";
            const auto slash = name.rfind('/');
            if (slash != std::string::npos && name[0] == '/') name = name.substr(slash + 1);
        } else if (line.rfind("Rss:", 0) == 0) {
            sums[name] += std::stol(line.substr(4));
        }
    }
    std::vector<std::pair<std::string, long>> sorted(sums.begin(), sums.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return sorted;
}

// Reads what the child wrote to `fd` so far (non-blocking) and appends it to `out`.
void drain(int fd, std::string& out) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// The phase marks in `log`, in order, as milliseconds since `spawn`.
std::vector<std::pair<std::string, double>> phaseMarks(const std::string& log, Clock::time_point spawn) {
    const long long spawnNs = std::chrono::duration_cast<std::chrono::nanoseconds>(spawn.time_since_epoch()).count();
    std::vector<std::pair<std::string, double>> marks;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("plexo-startup ", 0) != 0) continue;
        std::istringstream fields(line.substr(14));
        long long ns = 0;
        std::string phase;
        fields >> ns;
        std::getline(fields >> std::ws, phase);
        marks.emplace_back(phase, (ns - spawnNs) / 1e6);
    }
    return marks;
}

// The program folder: the binary, its assets and data, start.ini naming a game user folder, 100 mods.
bool prepare(const fs::path& binary, const fs::path& work, fs::path& program) {
    program = work / "program";
    const fs::path user = work / "drive/Steam/steamapps/common" / kGame / "LocalData/123456";
    fs::create_directories(program);
    fs::create_directories(user / "0000");
    plexo::bench::write_file(user.parent_path().parent_path() / "masterduel.exe", "MZ");
    fs::copy_file(binary, program / "plexo");
    fs::copy(binary.parent_path() / "assets", program / "assets", fs::copy_options::recursive);
    fs::copy(binary.parent_path() / "data", program / "data", fs::copy_options::recursive);
    plexo::bench::write_file(program / "start.ini", "steam_dir=" + (work / "drive/Steam").string() +
                                                        "\nsteam_dir_scanned=true\ngame_user_dir=" + user.string() + "\n");
    const fs::path zip = work / "mod.zip";
    for (int i = 0; i < 100; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%02x/%08x", i % 64, 0x1000 + i);
        plexo::testing::writeZip(zip, {plexo::testing::zipFile("mod.json", "{\"name\": \"mod " + std::to_string(i) + "\", \"txt\": \"\"}"),
                                       plexo::testing::zipFile(std::string("0000/") + name, std::string(4096, 'm'))});
        const auto result = plexo::mods::install_package(zip, user, program, {}, {});
        if (!result.success) {
            std::fprintf(stderr, "startup_bench: installing mod %d failed: %s\n", i, result.message.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

struct RunResult {
    bool shown = false;
    double ms = 0;
    double rssMb = 0;
    bool cleanExit = false;
    Clock::time_point spawn;
    std::string log;
};

// One start of `exe`: spawned with `env`, timed to the first frame the X server shows (the centre pixel
// leaves `idle`), VmRSS read once it is up, then asked to exit with SIGTERM. `atFrame` runs while the
// process is still up (for a closer look at its memory).
template <typename AtFrame>
RunResult timeOneStart(Display* display, unsigned long idle, const std::string& exe, std::vector<char*>& env,
                       AtFrame atFrame) {
    RunResult result;
    char* args[] = {const_cast<char*>(exe.c_str()), nullptr};
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    pid_t pid = -1;
    const auto start = Clock::now();
    result.spawn = start;
    const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, args, env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        std::fprintf(stderr, "startup_bench: cannot start %s\n", exe.c_str());
        return result;
    }
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    while (plexo::bench::seconds_since(start) < 20.0) {
        if (centrePixel(display) != idle) {
            result.shown = true;
            break;
        }
        drain(pipeFds[0], result.log);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    result.ms = plexo::bench::seconds_since(start) * 1000;
    for (int i = 0; i < 30; ++i) {
        drain(pipeFds[0], result.log);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result.rssMb = vmRssKiB(pid) / 1024.0;
    atFrame(pid);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    drain(pipeFds[0], result.log);
    close(pipeFds[0]);
    result.cleanExit = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // Let the server forget the window before the next run looks at the same pixel.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return result;
}

int main(int argc, char** argv) {
    const fs::path binary = argc > 1 ? fs::path(argv[1]) : core::util::programDirectory() / "plexo";
    const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "startup_bench: no X display (run under xvfb-run)\n");
        return 1;
    }
    const fs::path work = plexo::bench::make_work_folder(base, "plexo-startup-bench-");
    if (work.empty()) return 1;
    fs::path program;
    if (!prepare(binary, work, program)) return 1;

    const unsigned long idle = centrePixel(display);
    std::vector<double> firstFrame;
    std::vector<double> rss;
    std::vector<std::string> phaseOrder;
    std::map<std::string, std::vector<double>> phases;
    std::vector<std::pair<std::string, long>> mappings;
    long rssAnon = 0, rssFile = 0, rssShmem = 0, threads = 0;
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    std::string traceVariable = "PLEXO_STARTUP_TRACE=1";
    env.push_back(traceVariable.data());
    env.push_back(nullptr);
    const std::string exe = (program / "plexo").string();
    for (int run = 0; run < 5; ++run) {
        const RunResult result = timeOneStart(display, idle, exe, env, [&](pid_t pid) {
            if (run != 4) return;
            mappings = residentByMapping(pid);
            rssAnon = statusKiB(pid, "RssAnon");
            rssFile = statusKiB(pid, "RssFile");
            rssShmem = statusKiB(pid, "RssShmem");
            threads = statusKiB(pid, "Threads");
        });
        if (!result.shown) {
            std::fprintf(stderr, "startup_bench: run %d showed no frame within 20 s\n", run + 1);
            return 1;
        }
        std::printf("run %d: first frame %.1f ms, VmRSS %.1f MB, exit %s\n", run + 1, result.ms, result.rssMb,
                    result.cleanExit ? "0 (SIGTERM became an exit request)" : "abnormal");
        for (const auto& [phase, ms] : phaseMarks(result.log, result.spawn)) {
            if (!phases.contains(phase)) phaseOrder.push_back(phase);
            phases[phase].push_back(ms);
        }
        firstFrame.push_back(result.ms);
        rss.push_back(result.rssMb);
    }
    std::printf("phases (median ms after the spawn, over the runs that marked them):\n");
    double previous = 0;
    for (const std::string& phase : phaseOrder) {
        const double at = plexo::bench::median(phases[phase]);
        std::printf("  %-28s %8.1f  (+%.1f)\n", phase.c_str(), at, at - previous);
        previous = at;
    }
    std::printf("resident memory of run 5: RssAnon %.1f MB, RssFile %.1f MB, RssShmem %.1f MB, %ld threads\n",
                rssAnon / 1024.0, rssFile / 1024.0, rssShmem / 1024.0, threads);
    for (std::size_t i = 0; i < mappings.size() && i < 14; ++i) {
        std::printf("  %-40s %7.1f MB\n", mappings[i].first.c_str(), mappings[i].second / 1024.0);
    }
    std::printf("spawn to first painted frame: median %.1f ms over 5 runs (target < 300 ms)\n",
                plexo::bench::median(firstFrame));
    std::printf("VmRSS after the first frame: median %.1f MB (target < 120 MB)\n", plexo::bench::median(rss));

    // The floor: an empty window of the same size and GL context, timed the same way.
    const fs::path bare = core::util::programDirectory() / "bare_window";
    if (fs::exists(bare)) {
        std::vector<double> bareFrame, bareRss;
        for (int run = 0; run < 5; ++run) {
            const RunResult result = timeOneStart(display, idle, bare.string(), env, [](pid_t) {});
            if (!result.shown) break;
            bareFrame.push_back(result.ms);
            bareRss.push_back(result.rssMb);
        }
        if (bareFrame.size() == 5) {
            const double frame = plexo::bench::median(bareFrame), memory = plexo::bench::median(bareRss);
            std::printf("floor on this machine (an empty GL window of the same size, cleared once): first frame "
                        "median %.1f ms, VmRSS %.1f MB\n", frame, memory);
            std::printf("plexo above the floor: +%.1f ms, +%.1f MB\n", plexo::bench::median(firstFrame) - frame,
                        plexo::bench::median(rss) - memory);
        } else {
            std::printf("floor: the empty window showed no frame\n");
        }
    }
    if (argc > 3 && std::strcmp(argv[3], "keep") == 0) {
        std::printf("program folder kept: %s\n", program.c_str());
    } else {
        fs::remove_all(work);
    }
    XCloseDisplay(display);
    return 0;
}
