/*
 * Reads the process's CPU time from /proc/self/stat and turns the difference between successive
 * readings into a load percentage. parseStatCpuTicks extracts utime and stime, and
 * processCpuSeconds converts them to seconds. ProcessLoadMonitor keeps the last reading, so each
 * sample covers the interval since the previous sample or prime.
 */
#include "platform/process_load_monitor.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace platform {

std::optional<unsigned long long> parseStatCpuTicks(const std::string& statLine) {
    // The last ')' ends the command name even when the name itself contains ')'.
    const auto close = statLine.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // After "pid (comm)" come: state(3) ppid pgrp session tty_nr tpgid flags minflt cminflt majflt
    // cmajflt utime(14) stime(15); we are positioned before field 3.
    std::istringstream rest(statLine.substr(close + 1));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    // Every field from 3 to 15 must be present, and fields 14 and 15 must be whole decimal
    // numbers. Anything else gives nothing.
    for (int index = 3; index <= 15; ++index) {
        if (!(rest >> field)) return std::nullopt;
        if (index == 14 || index == 15) {
            char* end = nullptr;
            const unsigned long long value = std::strtoull(field.c_str(), &end, 10);
            if (end == field.c_str() || *end != '\0') return std::nullopt;
            (index == 14 ? utime : stime) = value;
        }
    }
    return utime + stime;
}

std::optional<double> processCpuSeconds() {
    std::ifstream in("/proc/self/stat");
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    const auto ticks = parseStatCpuTicks(line);
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (!ticks || ticksPerSecond <= 0) return std::nullopt;
    // For example, 250 ticks at 100 ticks per second is 2.5 seconds.
    return static_cast<double>(*ticks) / static_cast<double>(ticksPerSecond);
}

namespace {
int onlineProcessors() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // A failed sysconf (-1) or 0 counts as one processor.
    return n < 1 ? 1 : static_cast<int>(n);
}
}  // namespace

ProcessLoadMonitor::ProcessLoadMonitor() : ProcessLoadMonitor(processCpuSeconds, onlineProcessors()) {}

ProcessLoadMonitor::ProcessLoadMonitor(CpuTimeSource cpuTime, int processorCount)
    : cpuTime_(std::move(cpuTime)), processorCount_(std::max(processorCount, 1)) {}

void ProcessLoadMonitor::prime() {
    const auto now = cpuTime_ ? cpuTime_() : std::nullopt;
    haveLastCpu_ = now.has_value();
    if (now) lastCpuSeconds_ = *now;
}

LoadSample ProcessLoadMonitor::sample(double elapsedSeconds) {
    LoadSample result;
    // No GPU counters on this platform: the set-up is attempted once and finds nothing.
    gpuInitialized_ = true;

    const auto now = cpuTime_ ? cpuTime_() : std::nullopt;
    // A failed reading leaves the last reading as it was, so the next good sample spans both
    // intervals.
    if (!now) return result;
    if (elapsedSeconds <= 0.0) return result;
    if (!haveLastCpu_) {
        lastCpuSeconds_ = *now;
        haveLastCpu_ = true;
        return result;
    }
    const double used = std::max(0.0, *now - lastCpuSeconds_);
    lastCpuSeconds_ = *now;
    // 0.5 s of CPU over 1 s on 4 processors gives 0.5 / 1 × 100 / 4 = 12.5 %. The max above guards
    // against a reading that went backwards, and the clamp caps the result at 100.
    result.cpuPercent = std::clamp(used / elapsedSeconds * 100.0 / processorCount_, 0.0, 100.0);
    result.cpuValid = true;
    return result;
}

std::unique_ptr<ProcessLoadMonitor> createMonitor() { return std::make_unique<ProcessLoadMonitor>(); }

}  // namespace platform
