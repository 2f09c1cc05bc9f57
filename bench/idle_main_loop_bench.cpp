// Idle cost of the main loop: the main window is opened, left alone for a few seconds, and the
// process CPU time used meanwhile is compared with the wall time. With nothing to animate the loop
// must block in glfwWaitEvents, so the share should be ~0 % (target: under 1 %).
//
// Usage (needs an X display): xvfb-run -a -s "-screen 0 1920x1080x24" idle_main_loop_bench [seconds]
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/main_loop.h"
#include "app/window_state.h"

namespace {

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    const double idleSeconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const double warmUpSeconds = 1.0;

    std::atomic<long> idleWaits{0};
    app::MainLoopOptions options;
    options.beforeIdleWait = [&] { ++idleWaits; };
    app::MainLoop loop(std::move(options));
    if (!loop.start()) {
        std::fprintf(stderr, "idle_main_loop_bench: no X display with OpenGL 3.3 (run under xvfb-run)\n");
        return 1;
    }

    double cpu = 0.0, wall = 0.0;
    long waits = 0;
    std::thread timer([&] {
        std::this_thread::sleep_for(std::chrono::duration<double>(warmUpSeconds));
        const double cpu0 = processCpuSeconds();
        const double wall0 = wallSeconds();
        const long waits0 = idleWaits.load();
        std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
        cpu = processCpuSeconds() - cpu0;
        wall = wallSeconds() - wall0;
        waits = idleWaits.load() - waits0;
        app::requestExit();  // flags only: safe from this thread, and it wakes the loop
    });
    while (loop.runPass()) {
    }
    timer.join();
    loop.shutdown();

    std::printf("idle main window: %.3f s wall, %.4f s process CPU = %.3f %% (target < 1 %%), %ld loop wake-ups\n",
                wall, cpu, wall > 0 ? cpu / wall * 100.0 : 0.0, waits);
    return 0;
}
