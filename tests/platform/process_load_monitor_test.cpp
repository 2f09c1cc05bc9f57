#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>

#include "platform/process_load_monitor.h"
#include "platform/tray_icon.h"

namespace {

// A CPU clock the test moves by hand.
struct FakeClock {
    std::optional<double> seconds = 10.0;
    platform::CpuTimeSource source() {
        return [this] { return seconds; };
    }
};

TEST(ProcessLoadMonitor, FirstSampleWithoutPrimeIsInvalid) {
    FakeClock clock;
    platform::ProcessLoadMonitor monitor(clock.source(), 4);
    EXPECT_FALSE(monitor.sample(1.0).cpuValid);
    clock.seconds = 11.0;
    const auto second = monitor.sample(1.0);
    EXPECT_TRUE(second.cpuValid);
    EXPECT_DOUBLE_EQ(second.cpuPercent, 25.0);
}

TEST(ProcessLoadMonitor, CpuShareIsPerLogicalProcessorAndClamped) {
    struct Case {
        int processors;
        double cpuUsed;
        double elapsed;
        bool valid;
        double percent;
    };
    const Case cases[] = {
        {8, 1.0, 1.0, true, 12.5},   // one busy thread of eight
        {1, 0.5, 2.0, true, 25.0},
        {2, 5.0, 1.0, true, 100.0},  // more than all processors: clamped
        {2, -1.0, 1.0, true, 0.0},   // a clock going backwards counts as idle
        {4, 1.0, 0.0, false, 0.0},   // no interval
        {0, 1.0, 1.0, true, 100.0},  // processor count raised to 1
    };
    for (const Case& c : cases) {
        FakeClock clock;
        platform::ProcessLoadMonitor monitor(clock.source(), c.processors);
        monitor.prime();
        *clock.seconds += c.cpuUsed;
        const auto s = monitor.sample(c.elapsed);
        SCOPED_TRACE(testing::Message() << c.processors << " cpus, " << c.cpuUsed << " s over " << c.elapsed);
        EXPECT_EQ(s.cpuValid, c.valid);
        if (c.valid) {
            EXPECT_DOUBLE_EQ(s.cpuPercent, c.percent);
        }
        EXPECT_FALSE(s.gpuValid);  // no per-process GPU counters on this platform
    }
}

TEST(ProcessLoadMonitor, UnreadableClockIsInvalid) {
    FakeClock clock;
    platform::ProcessLoadMonitor monitor(clock.source(), 2);
    monitor.prime();
    clock.seconds.reset();
    EXPECT_FALSE(monitor.sample(1.0).cpuValid);
}

TEST(ProcessLoadMonitor, StatLineFieldsAreCountedAfterTheCommandName) {
    EXPECT_EQ(platform::parseStatCpuTicks("42 (plexo) S 1 42 42 0 -1 4194560 100 0 0 0 150 50 0 0 20 0 1 0"),
              std::optional<unsigned long long>(200));
    // A command name with spaces and parentheses of its own.
    EXPECT_EQ(platform::parseStatCpuTicks("7 (a) b (c)) R 1 7 7 0 -1 0 0 0 0 0 3 4 0 0"),
              std::optional<unsigned long long>(7));
    EXPECT_FALSE(platform::parseStatCpuTicks("no parenthesis at all").has_value());
    EXPECT_FALSE(platform::parseStatCpuTicks("1 (x) S 1 2 3").has_value());
    EXPECT_FALSE(platform::parseStatCpuTicks("1 (x) S 1 2 3 4 5 6 7 8 9 10 x1 2").has_value());
}

TEST(ProcessLoadMonitor, RealProcessTimeGrowsWithWork) {
    const auto before = platform::processCpuSeconds();
    ASSERT_TRUE(before.has_value());
    // Spin for 50 ms of this process's own CPU time (a wall-clock spin may get almost none on a loaded
    // machine), measured by the C library's clock rather than the function under test.
    const std::clock_t start = std::clock();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    volatile unsigned long spin = 0;
    while (std::clock() - start < CLOCKS_PER_SEC / 20 && std::chrono::steady_clock::now() < giveUp) spin = spin + 1;
    const auto after = platform::processCpuSeconds();
    ASSERT_TRUE(after.has_value());
    EXPECT_GT(*after, *before);

    // The monitor divides by the processors the system has online; a system that reports none (or an
    // error) counts as one, so the load never divides by zero.
    auto monitor = platform::createMonitor();
    EXPECT_EQ(monitor->processorCount(), static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN))));
    EXPECT_EQ(platform::ProcessLoadMonitor(platform::processCpuSeconds, 0).processorCount(), 1);
    EXPECT_EQ(platform::ProcessLoadMonitor(platform::processCpuSeconds, -3).processorCount(), 1);
}

TEST(TrayIcon, IsNeverShownAndNeverRequestsAnything) {
    EXPECT_FALSE(platform::showTrayIcon("assets/plexo/logo.png"));
    EXPECT_FALSE(platform::showTrayIcon("assets/plexo/logo.png"));
    EXPECT_FALSE(platform::trayIconShown());
    EXPECT_FALSE(platform::takeTrayShowRequest());
    EXPECT_FALSE(platform::takeTrayExitRequest());
    platform::removeTrayIcon();
}

}  // namespace
