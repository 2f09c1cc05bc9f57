#pragma once
// The program's own CPU (and GPU) load for the optional title statistics. Polled from the UI thread
// about once a second; owns no thread.
//
// CPU: the process's user + system time from /proc/self/stat, as a share of all online logical
// processors over the interval between samples. GPU: Linux offers no per-process engine counters
// this program can read, so GPU load is always reported invalid and the title shows "n/a" (or the
// measured paint time instead).

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

struct LoadSample {
    bool cpuValid = false;
    bool gpuValid = false;
    double cpuPercent = 0.0;  // 0..100
    double gpuPercent = 0.0;  // 0..100
};

// Accumulated CPU time of the process in seconds, or nothing when it cannot be read.
using CpuTimeSource = std::function<std::optional<double>()>;

// User + system time of this process, read from /proc/self/stat.
std::optional<double> processCpuSeconds();

// The user + system time fields of a /proc/<pid>/stat line, in clock ticks; nothing when malformed.
// The command name may contain spaces and parentheses, so fields are counted after the last ')'.
std::optional<unsigned long long> parseStatCpuTicks(const std::string& statLine);

class ProcessLoadMonitor {
public:
    // The real process: /proc/self/stat and the number of online logical processors.
    ProcessLoadMonitor();
    // An injected clock and processor count (at least 1), for tests.
    ProcessLoadMonitor(CpuTimeSource cpuTime, int processorCount);

    // Records the current CPU time as the start of the next interval.
    void prime();
    // Load over the `elapsedSeconds` since the previous sample or prime. The first call without a
    // prime only records the time and reports CPU invalid; elapsedSeconds <= 0 reports it invalid.
    LoadSample sample(double elapsedSeconds);

    int processorCount() const { return processorCount_; }

private:
    CpuTimeSource cpuTime_;
    int processorCount_ = 1;
    double lastCpuSeconds_ = 0.0;
    bool haveLastCpu_ = false;
    bool gpuInitialized_ = false;
};

std::unique_ptr<ProcessLoadMonitor> createMonitor();

}  // namespace platform
