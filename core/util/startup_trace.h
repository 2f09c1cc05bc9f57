#pragma once
// Start-up phase marks for bench/startup_bench: with PLEXO_STARTUP_TRACE set in the environment each
// mark prints "plexo-startup <CLOCK_MONOTONIC ns> <phase>" to stderr, so the bench can place it
// against its own spawn time. Without the variable a mark costs one cached flag test.

namespace core::util {

void markStartup(const char* phase);

}  // namespace core::util
