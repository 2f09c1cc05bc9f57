// Start-up of the real program: `plexo` is copied with assets/ and data/ into a fresh program folder
// holding a valid start.ini and a store of 100 installed mods, then started five times. Each run is
// timed from the spawn to the first frame the X server shows (the pixel at the screen's centre, where
// the centred window lands, leaves the root's black), and the process's VmRSS is read once the first
// frame is up (the Chinese font is loaded by then). Then SIGTERM asks it to exit.
// Targets: median under 300 ms; VmRSS under 120 MB.
//
// Usage (needs an X display without a window manager, as xvfb-run gives):
//   xvfb-run -a -s "-screen 0 1920x1080x24" startup_bench [plexo binary] [work folder]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
    for (int run = 0; run < 5; ++run) {
        const std::string exe = (program / "plexo").string();
        char* args[] = {const_cast<char*>(exe.c_str()), nullptr};
        pid_t pid = -1;
        const auto start = Clock::now();
        if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, args, environ) != 0) {
            std::fprintf(stderr, "startup_bench: cannot start %s\n", exe.c_str());
            return 1;
        }
        bool shown = false;
        while (plexo::bench::seconds_since(start) < 20.0) {
            if (centrePixel(display) != idle) {
                shown = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        const double elapsed = plexo::bench::seconds_since(start);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const long kib = vmRssKiB(pid);
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!shown) {
            std::fprintf(stderr, "startup_bench: run %d showed no frame within 20 s\n", run + 1);
            return 1;
        }
        std::printf("run %d: first frame %.1f ms, VmRSS %.1f MB, exit %s\n", run + 1, elapsed * 1000, kib / 1024.0,
                    WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "0 (SIGTERM became an exit request)" : "abnormal");
        firstFrame.push_back(elapsed * 1000);
        rss.push_back(kib / 1024.0);
        // Let the server forget the window before the next run looks at the same pixel.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::printf("spawn to first painted frame: median %.1f ms over 5 runs (target < 300 ms)\n",
                plexo::bench::median(firstFrame));
    std::printf("VmRSS after the first frame: median %.1f MB (target < 120 MB)\n", plexo::bench::median(rss));
    fs::remove_all(work);
    XCloseDisplay(display);
    return 0;
}
