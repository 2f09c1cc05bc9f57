/*
 * Prints a start-up mark with a monotonic nanosecond time to stderr when the trace variable is
 * set.
 */
#include "core/util/startup_trace.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace core::util {

void markStartup(const char* phase) {
    // Read once, at the first mark; setting the variable later has no effect.
    static const bool enabled = std::getenv("PLEXO_STARTUP_TRACE") != nullptr;
    if (!enabled) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "plexo-startup %lld %s\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, phase);
}

}  // namespace core::util
